// One object of every blob feature operator in the library's feature table, for the fuzz
// targets and the tests that apply every feature to every blob.
#ifndef TQCV_FUZZ_BLOB_OPERATORS_HPP
#define TQCV_FUZZ_BLOB_OPERATORS_HPP

#include <memory>
#include <vector>

#include <tqcvtools/blob.hpp>
#include <tqcvtools/features.hpp>

namespace tqcv::fuzz {

using OperatorParameters = tqcv::FeatureArguments;
using Operators = std::vector<std::unique_ptr<COperadorBlob>>;

inline Operators everyOperator(const OperatorParameters& arguments) {
    Operators ops;
    for (const tqcv::FeatureInfo& f : tqcv::featureTable()) ops.push_back(f.make(arguments));
    return ops;
}

}  // namespace tqcv::fuzz

#endif  // TQCV_FUZZ_BLOB_OPERATORS_HPP
