#include "src/lib/utils/TlmStatus.h"

#include "src/lib/utils/NameTable.h"

namespace telemetry {
namespace {

constexpr NameEntry kStatusNames[] = {
    {0, "Success", L"Success"},
    {1, "Unexpected", L"Unexpected"},
    {2, "InvalidState", L"InvalidState"},
    {3, "Complete", L"Complete"},
    {4, "Disconnected", L"Disconnected"},
    {5, "NotSupported", L"NotSupported"},
    {6, "OutOfMemory", L"OutOfMemory"},
    {7, "AlreadyExists", L"AlreadyExists"},
    {8, "NotFound", L"NotFound"},
    {9, "TypeMismatch", L"TypeMismatch"},
    {10, "InvalidLength", L"InvalidLength"},
    {11, "InvalidHandle", L"InvalidHandle"},
    {12, "InvalidVersion", L"InvalidVersion"},
    {13, "Timeout", L"Timeout"},
    {14, "AuthenticateFail", L"AuthenticateFail"},
    {15, "InvalidFormat", L"InvalidFormat"},
    {16, "InvalidParam", L"InvalidParam"},
    {17, "InvalidEvent", L"InvalidEvent"},
    {19, "NoValue", L"NoValue"},
    {20, "InvalidPath", L"InvalidPath"},
    {21, "InvalidFile", L"InvalidFile"},
    {22, "Empty", L"Empty"},
    {23, "InvalidConn", L"InvalidConn"},
    {24, "VersionMismatch", L"VersionMismatch"},
    {25, "FileSystemError", L"FileSystemError"},
    {26, "IOStreamError", L"IOStreamError"},
    {27, "OutOfRange", L"OutOfRange"},
    {28, "InvalidValueConversion", L"InvalidValueConversion"},
    {29, "BrokenKey", L"BrokenKey"},
    {30, "TooManyRequests", L"TooManyRequests"},
};

}  // namespace

std::string_view TlmStatusName(TlmStatus status) {
    return FindName(kStatusNames, static_cast<uint32_t>(status));
}

std::wstring_view TlmStatusWideName(TlmStatus status) {
    return FindWideName(kStatusNames, static_cast<uint32_t>(status));
}

}  // namespace telemetry
