/*
 * Builds the fake desktop that delivery tests share. The constructor puts one editor in front and
 * gives it a focused text field; a test then bends that state through state() and focus() and
 * hands ports() to the code under test. The tests and that code work on the same two fakes, so a
 * change made between two calls is what the next call observes.
 */
#pragma once

// A desktop of fakes with one editor application whose text field holds the focus.

#include "app/delivery/SelectionApplyContext.hpp"
#include "platform/fake/FakeAccessibility.hpp"
#include "platform/fake/FakeWorkspace.hpp"

#include <string>

namespace murla::test {

inline constexpr pid_t kEditorPid = 42;

struct FakeDesktop {
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    RunningApplication editor{kEditorPid, "org.example.Editor", "Editor", std::nullopt};
    AccessibleElement field;

    FakeDesktop() {
        workspace.addApplication(editor);
        workspace.bringToFront(kEditorPid);
        // Offset 6, length 5 of "hello brave world" is "brave", the same text and range that
        // capturedContext() defaults to.
        field = addField("field", "hello brave world", UTF16TextRange(6, 5));
        focus(field);
    }

    AccessibleElement addField(const std::string& identity, const std::string& text,
                               UTF16TextRange selection, pid_t pid = kEditorPid) {
        auto element = accessibility.addElement(identity, pid);
        auto& state = accessibility.state(element);
        state.text = text;
        state.selection = selection;
        state.strings["AXRole"] = "AXTextField";
        state.settable.insert("AXSelectedText");
        return element;
    }

    // Sets the system-wide focus and that of the element's own process. Focusing a field of
    // another pid therefore leaves the editor's application focus where it was.
    void focus(const AccessibleElement& element) {
        accessibility.setSystemFocus(element);
        accessibility.setApplicationFocus(accessibility.state(element).pid, element);
    }

    FakeElementState& state(const AccessibleElement& element) {
        return accessibility.state(element);
    }

    DeliveryPorts ports() { return {accessibility, workspace}; }

    // The context a capture of the field's current selection makes.
    SelectionApplyContext capturedContext(std::string original = "brave",
                                          UTF16TextRange range = UTF16TextRange(6, 5)) {
        return {kEditorPid, field, range, std::move(original),
                SelectionApplyMode::restorableSelection};
    }
};

} // namespace murla::test
