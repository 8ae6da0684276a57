// The definitions every feature operator class shares: its member-wise special members and its
// name, for the sources that define operators.
#ifndef TQCV_BLOB_OPERATOR_BASICS_HPP
#define TQCV_BLOB_OPERATOR_BASICS_HPP

// The member-wise special members and the name (GetNom(), the class name) of an operator class.
#define TQCV_BLOB_OPERATOR_BASICS(Name)           \
    Name::Name() = default;                       \
    Name::Name(const Name&) = default;            \
    Name& Name::operator=(const Name&) = default; \
    Name::~Name() = default;                      \
    const char* Name::GetNom() { return #Name; }

#endif  // TQCV_BLOB_OPERATOR_BASICS_HPP
