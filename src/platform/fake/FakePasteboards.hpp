#pragma once

// The general pasteboard and the named ones in memory, with writes that can be made to fail
// and a count of each kind of call.

#include "base/async/BlockingCheck.hpp"
#include "platform/InMemoryPasteboard.hpp"

namespace murla {

// Stands in for the desktop clipboard, so every method counts as blocking (see Pasteboard).
class FakePasteboard final : public InMemoryPasteboard {
public:
    // Blocking calls made on `main` (in a task running there, or outside any task on its thread)
    // end the process, as the real backend's do in builds with assertions on; nullptr stops the
    // check. For flows on virtual time that must hop to the blocking executor.
    void failBlockingCallsOn(const MainThread* main) { blocking_.watch(main); }
    void setWritesFail(bool fail) { writesFail_ = fail; }
    int writeCount() const { return writes_; }
    int clearCount() const { return clears_; }

    std::int64_t changeCount() override;
    std::vector<PasteboardItem> items() override;
    std::int64_t clear() override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;
    bool setString(std::string_view text) override;

private:
    BlockingCallCheck blocking_;
    bool writesFail_ = false;
    int writes_ = 0;
    int clears_ = 0;
};

class FakePasteboards final : public Pasteboards {
public:
    FakePasteboard& general() override { return general_; }
    std::shared_ptr<Pasteboard> named(const std::string& name) override {
        namesAsked_.push_back(name);
        return named_.named(name);
    }
    const std::vector<std::string>& namesAsked() const { return namesAsked_; }

private:
    FakePasteboard general_;
    NamedPasteboardRegistry named_;
    std::vector<std::string> namesAsked_;
};

} // namespace murla
