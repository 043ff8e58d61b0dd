#pragma once
// The owner of one descriptor the road opened: closed when the owner goes, never twice.
//
//   platform::userfiles::Descriptor file = folder.openFile("report.crash", ...);
//   if (file) ::read(file.get(), ...);
//   int kept = file.release();       // the caller owns it now
//
// Move-only; one thread at a time.

#include <unistd.h>

#include <utility>

namespace platform::userfiles {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_descriptor(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_descriptor; }
    explicit operator bool() const { return m_descriptor >= 0; }
    int release() { return std::exchange(m_descriptor, -1); }
    void reset(int descriptor = -1) {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
        m_descriptor = descriptor;
    }

private:
    int m_descriptor = -1;
};

}  // namespace platform::userfiles
