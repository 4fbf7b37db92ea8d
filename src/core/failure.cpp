// SPDX-License-Identifier: MIT
#include "core/failure.h"

namespace brelna {

// Turns failure codes into report text and throws failures as FatalError values. The message
// switch and the code list are kept apart by hand, so a new code needs an entry in both. A failure
// starts either from a bare code and the caller's position, or from a FatalError already filled
// in.
std::string_view messageText(FailureCode code) {
    switch (code) {
    case FailureCode::Overflow: return "Overflow";
    case FailureCode::DivisionByZero: return "Division by zero";
    case FailureCode::TypeMismatch: return "Type mismatch";
    case FailureCode::OutOfStringSpace: return "Out of string space";
    case FailureCode::DeviceTimeout: return "Device timeout";
    case FailureCode::DeviceFault: return "Device fault";
    case FailureCode::OutOfPaper: return "Out of paper";
    case FailureCode::InternalError: return "Internal error";
    case FailureCode::FileNotFound: return "File not found";
    case FailureCode::DeviceIoError: return "Device I/O error";
    case FailureCode::DiskFull: return "Disk full";
    case FailureCode::InputPastEndOfFile: return "Input past end of file";
    case FailureCode::BadFileName: return "Bad file name";
    case FailureCode::TooManyFiles: return "Too many files";
    case FailureCode::DeviceUnavailable: return "Device unavailable";
    case FailureCode::PermissionDenied: return "Permission denied";
    case FailureCode::DiskNotReady: return "Disk not ready";
    case FailureCode::DiskMediaError: return "Disk-media error";
    case FailureCode::PathFileAccessError: return "Path/File access error";
    case FailureCode::PathNotFound: return "Path not found";
    }
    // Reached by a value with no case, such as 7, since the enum's 8-bit base can hold it. The
    // test tells unlisted codes by this exact text.
    return "Unprintable error";
}

std::span<const FailureCode> failureCodes() {
    // Static, because the returned span only points at the array and must outlive the call.
    static constexpr FailureCode codes[] = {
        FailureCode::Overflow,           FailureCode::DivisionByZero,  FailureCode::TypeMismatch,
        FailureCode::OutOfStringSpace,   FailureCode::DeviceTimeout,   FailureCode::DeviceFault,
        FailureCode::OutOfPaper,         FailureCode::InternalError,   FailureCode::FileNotFound,
        FailureCode::DeviceIoError,      FailureCode::DiskFull,        FailureCode::InputPastEndOfFile,
        FailureCode::BadFileName,        FailureCode::TooManyFiles,    FailureCode::DeviceUnavailable,
        FailureCode::PermissionDenied,   FailureCode::DiskNotReady,    FailureCode::DiskMediaError,
        FailureCode::PathFileAccessError, FailureCode::PathNotFound,
    };
    return codes;
}

// The default `where` is evaluated at the call, so the place is the caller's line.
void raiseFailure(FailureCode code, std::source_location where) {
    throw failureAt(code, placeOf(where));
}

// Throws a copy with place, action and file unchanged.
void reraise(const FatalError& failure) { throw failure; }

}  // namespace brelna
