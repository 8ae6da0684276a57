// The module's exception classes and the translation of the library's failures into them.
#include "errors.hpp"

#include <Python.h>
#include <exception>

#include <opencv2/core.hpp>

#include <pybind11/stl.h>

#include <tqcvtools/blob.hpp>

namespace tqcv {
namespace python {

namespace {

// Created once at import and kept for the life of the interpreter (never released, as the
// exception classes of an extension module usually are).
PyObject* errorType = nullptr;
// The raising helpers below use these pointers without a null test, so bindErrors must have filled
// them before a bound function can fail.
PyObject* labellingErrorType = nullptr;
PyObject* locatorErrorType = nullptr;

// Gives the class the public package's name, so "Error" shows as tqcvtools.Error although the
// module being filled is _core. add_object takes a reference of its own; the one returned here
// stays with the caller, which is what keeps the static pointers valid even if the module's
// attribute is deleted.
PyObject* newErrorType(py::module_& m, const char* name, py::tuple bases, const char* doc) {
    const std::string qualified = std::string("tqcvtools.") + name;
    PyObject* type =
        PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), /*dict=*/nullptr);
    // A null type means Python's error is already set; this carries it out, so the import fails
    // with that error.
    if (!type) throw py::error_already_set();
    m.add_object(name, py::handle(type));
    return type;
}

void raiseLocatorError(const LocatorFailure& failure) {
    // A translator sets the Python error and returns; should making the exception fail, the
    // error of that failure is what is left set.
    PyObject* error = PyObject_CallFunction(locatorErrorType, "s", failure.what());
    if (!error) return;
    py::object stage =
        failure.stage().empty() ? py::object(py::none()) : py::object(py::str(failure.stage()));
    py::object reason = py::str(failure.reason());
    py::object function = failure.function().empty() ? py::object(py::none())
                                                     : py::object(py::str(failure.function()));
    py::object log = py::cast(failure.log());
    // The chain stops at the first attribute that cannot be set and leaves that error in place;
    // PyErr_SetObject after it would replace the real cause.
    if (PyObject_SetAttrString(error, "stage", stage.ptr()) == 0 &&
        PyObject_SetAttrString(error, "reason", reason.ptr()) == 0 &&
        PyObject_SetAttrString(error, "function", function.ptr()) == 0 &&
        PyObject_SetAttrString(error, "log", log.ptr()) == 0)
        PyErr_SetObject(locatorErrorType, error);
    // PyErr_SetObject takes its own reference, so the one from PyObject_CallFunction is given back
    // on both paths.
    Py_DECREF(error);
}

// The blob set throws its codes as plain ints.
void raiseBlobCode(int code) {
    // IndexError is not derived from tqcvtools.Error, so a handler for Error does not catch code
    // 1000, while it does catch 1001 and the default case.
    switch (code) {
        case BlobIndexOutOfRange:
            PyErr_SetString(PyExc_IndexError, "blob index out of range (library code 1000)");
            return;
        case LabellingFailed:
            PyErr_SetString(labellingErrorType,
                            "labelling rejected the image or the mask (library code 1001)");
            return;
        default:
            PyErr_Format(errorType, "the library failed with code %d", code);
    }
}

}  // namespace

void bindErrors(py::module_& m) {
    errorType = newErrorType(m, "Error", py::make_tuple(py::handle(PyExc_Exception)),
                             "A failure reported by the tqcvtools library or by OpenCV in it.");
    // Error has to exist by now, as it is a base here. The second base lets callers catch the
    // failure as a plain ValueError too.
    labellingErrorType = newErrorType(
        m, "LabellingError", py::make_tuple(py::handle(errorType), py::handle(PyExc_ValueError)),
        "Labelling rejected the image or the mask (the blob set's code 1001).");
    // The returned pointer is not kept because the translator below never raises this class; it is
    // reached through the module's attribute.
    newErrorType(m, "CalibrationError",
                 py::make_tuple(py::handle(errorType), py::handle(PyExc_ValueError)),
                 "The views cannot calibrate a camera; the message says why (a corner outside "
                 "the image, too few or repeated views, a board square to the camera, ...).");
    locatorErrorType = newErrorType(
        m, "LocatorError", py::make_tuple(py::handle(errorType), py::handle(PyExc_RuntimeError)),
        "The crossing locator or the corner refinement found no crossing. Attributes: stage "
        "(the locator's failing stage as its log names it, e.g. 'calcTemplate', or None), "
        "reason (the stage's words), function (the CalcPOI stage that failed, e.g. "
        "'eraseNoise' where the log says 'CalcCorr', or None) and log (the locator's log as "
        "plain lines).");

    // An exception that matches no handler leaves the lambda again, and pybind11 passes it to the
    // translators registered earlier. A catch-all here would cut those off, for instance the
    // standard mapping of std::exception classes.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            std::rethrow_exception(thrown);
        } catch (int code) {
            raiseBlobCode(code);
        } catch (const LabellingFailure& e) {
            PyErr_SetString(labellingErrorType, e.what());
        } catch (const LocatorFailure& e) {
            raiseLocatorError(e);
        } catch (const cv::Exception& e) {
            // Built from the function and the error text alone; what() would add the source file
            // and line inside OpenCV.
            const std::string message = "OpenCV error in " + e.func + ": " + e.err;
            PyErr_SetString(errorType, message.c_str());
        }
    });
}

}  // namespace python
}  // namespace tqcv
