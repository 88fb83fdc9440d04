// Exception classes shared by every module: a plain Exception as the programs raise it,
// conversion errors, the silent abort, and file errors that carry the path and the reason.
#pragma once

#include <stdexcept>
#include <string>

namespace varno {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text that is not a number, a GUID, a hexadecimal pair...
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A value outside the range an operation accepts.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// Cancels an operation without a message being shown.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    using Exception::Exception;
};

// A file that could not be read or written: the message names the path and the system's reason.
class EFileError : public Exception {
public:
    EFileError(const std::string& path, const std::string& reason)
        : Exception("Cannot write file \"" + path + "\": " + reason), FPath(path), FReason(reason) {}
    EFileError(const std::string& message, const std::string& path, const std::string& reason)
        : Exception(message), FPath(path), FReason(reason) {}
    const std::string& Path() const { return FPath; }
    const std::string& Reason() const { return FReason; }

private:
    std::string FPath;
    std::string FReason;
};

// Builds an EFileError from errno.
[[noreturn]] void RaiseLastOSError(const std::string& action, const std::string& path);

// Inside a catch block: the message of the exception being handled, "Unknown exception" for one
// that is no std::exception.
std::string CurrentExceptionText();

}  // namespace varno
