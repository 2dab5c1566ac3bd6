// A host that a batch can go on with after a shader that never ended: a timeout retires a
// host (the device may still be running it), so an owned host is replaced by a new one before
// the next draw. A borrowed host is never replaced; once retired, its calls fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zushaders::exec {

template <typename Host>
class RenewedHost {
public:
    explicit RenewedHost(Host& borrowed) : host_(&borrowed) {}
    explicit RenewedHost(std::unique_ptr<Host> owned)
        : owned_(std::move(owned)), host_(owned_.get()) {}

    void setTimeoutMilliseconds(uint32_t milliseconds) {
        timeout_ = milliseconds;
        host_->setTimeoutMilliseconds(milliseconds);
    }

    // The host to draw with, or null with the reason when a replacement cannot be made.
    Host* ready(std::string* error) {
        if (owned_ == nullptr || !host_->retired())
            return host_;
        // The retired host keeps its device to the end of the process when it is destroyed.
        std::unique_ptr<Host> next = Host::create(error);
        if (next == nullptr)
            return nullptr;
        if (timeout_ != 0)
            next->setTimeoutMilliseconds(timeout_);
        owned_ = std::move(next);
        host_ = owned_.get();
        return host_;
    }

    Host& current() { return *host_; }

private:
    std::unique_ptr<Host> owned_;
    Host* host_ = nullptr;
    uint32_t timeout_ = 0;
};

}  // namespace zushaders::exec
