#pragma once

// The general pasteboard and the named ones in memory, with writes that can be made to fail
// and a count of each kind of call.

#include "platform/InMemoryPasteboard.hpp"

namespace murla {

class FakePasteboard final : public InMemoryPasteboard {
public:
    void setWritesFail(bool fail) { writesFail_ = fail; }
    int writeCount() const { return writes_; }
    int clearCount() const { return clears_; }

    std::int64_t clear() override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;

private:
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
