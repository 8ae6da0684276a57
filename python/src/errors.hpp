// The module's exception classes and the translation of the library's failures into them.
#ifndef TQCV_PYTHON_SRC_ERRORS_HPP
#define TQCV_PYTHON_SRC_ERRORS_HPP

#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace tqcv {
namespace python {

namespace py = pybind11;

/// Thrown by the bindings when labelling rejects its input; raised as tqcvtools.LabellingError.
class LabellingFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Thrown when the locator or the corner refinement fails; raised as tqcvtools.LocatorError
/// with the failing stage as its log line names it, the stage's own words, the CalcPOI member
/// that failed and the plain log lines as attributes (tqcv::LocatorEvent's fields).
class LocatorFailure : public std::runtime_error {
public:
    LocatorFailure(const std::string& message, std::string stage, std::string reason,
                   std::string function, std::vector<std::string> log)
        : std::runtime_error(message),
          m_stage(std::move(stage)),
          m_reason(std::move(reason)),
          m_function(std::move(function)),
          m_log(std::move(log)) {}
    const std::string& stage() const { return m_stage; }
    const std::string& reason() const { return m_reason; }
    const std::string& function() const { return m_function; }
    const std::vector<std::string>& log() const { return m_log; }

private:
    std::string m_stage;
    std::string m_reason;
    std::string m_function;
    std::vector<std::string> m_log;
};

/// Defines tqcvtools.Error, LabellingError and LocatorError and translates, wherever they
/// leave a bound function: the blob set's int codes (1000 an IndexError, 1001 a
/// LabellingError), OpenCV's errors (tqcvtools.Error) and the two failures above.
void bindErrors(py::module_& m);

}  // namespace python
}  // namespace tqcv

#endif  // TQCV_PYTHON_SRC_ERRORS_HPP
