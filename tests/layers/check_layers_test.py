#!/usr/bin/env python3
"""Runs scripts/check-layers over small trees written for the occasion and checks its verdicts."""

import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")


def verdict(files):
    """(exit status, error output) of the check over a tree holding `files` (path -> includes)."""
    with tempfile.TemporaryDirectory() as root:
        for path, includes in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as handle:
                for include in includes:
                    handle.write(f"#include {include}\n")
        run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return run.returncode, run.stderr


CASES = [
    # (name, files, refused, words the refusal names)
    ("the state object uses subsystem folders", {
        "src/app/state/MurlaAppState.hpp": ['"app/dictation/DictationRecorder.hpp"',
                                            '"app/inference/HybridSpeechTranscriber.hpp"'],
        "src/app/dictation/DictationRecorder.hpp": ['"base/Published.hpp"'],
        "src/app/inference/LlamaApi.cpp": ["<llama.h>"],
        "src/ui/Root.cpp": ["<QApplication>", '"app/state/MurlaAppState.hpp"'],
    }, False, []),
    ("Qt under src/app", {
        "src/app/review/Panel.cpp": ["<QWidget>"],
    }, True, ["app/review", "QWidget"]),
    ("curl under src/app", {
        "src/app/account/Client.cpp": ["<curl/curl.h>"],
    }, True, ["curl/curl.h"]),
    ("PulseAudio, AT-SPI, X11 and libsecret under src/app", {
        "src/app/dictation/A.cpp": ["<pulse/simple.h>"],
        "src/app/delivery/B.cpp": ["<atspi/atspi.h>", "<X11/Xlib.h>"],
        "src/app/account/C.cpp": ["<libsecret/secret.h>"],
    }, True, ["pulse/simple.h", "atspi/atspi.h", "X11/Xlib.h", "libsecret/secret.h"]),
    ("a folder the state object includes includes the state object", {
        "src/app/state/MurlaAppState.hpp": ['"app/dictation/DictationRecorder.hpp"'],
        "src/app/dictation/DictationRecorder.hpp": ['"app/state/DictationResult.hpp"'],
    }, True, ["app/dictation", "app/state/DictationResult.hpp"]),
    ("the composition root, the helper and their tests use the backends", {
        "src/ui/shell/MurlaApp.cpp": ['"platform/linux/X11Keys.hpp"'],
        "src/whisper-helper/Main.cpp": ['"platform/linux/PosixProcessRunner.hpp"'],
        "tests/platform/hotkeys/X11HotKeysTest.cpp": ['"platform/linux/X11HotKeys.hpp"'],
        "tests/ui/shell/MurlaAppTest.cpp": ['"platform/linux/X11Keys.hpp"'],
        "tests/e2e/Keys.cpp": ['"platform/linux/X11Keys.hpp"'],
    }, False, []),
    ("a widget or its test outside the shell includes a backend", {
        "src/ui/settings/HotkeyRecorder.cpp": ['"platform/linux/X11Keys.hpp"'],
        "tests/ui/popover/ViewTest.cpp": ['"platform/linux/UnavailableUpdater.hpp"'],
    }, True, ["src/ui/settings/HotkeyRecorder.cpp", "tests/ui/popover/ViewTest.cpp"]),
    ("any other app folder includes the state object", {
        "src/app/review/Card.cpp": ['"app/state/MurlaAppState.hpp"'],
    }, True, ["app/review"]),
    ("a flow uses its own folder and the state's small headers", {
        "src/app/state/flows/DictationLoop.cpp": ['"app/state/flows/DictationFlow.hpp"',
                                                  '"app/state/DictationResult.hpp"'],
        "src/app/state/StateDictationLoop.cpp": ['"app/state/StateInternals.hpp"',
                                                 '"app/state/flows/DictationFlow.hpp"'],
    }, False, []),
    ("a flow includes the state object or its internals", {
        "src/app/state/flows/DictationLoop.cpp": ['"app/state/MurlaAppState.hpp"'],
        "src/app/state/flows/CloudSession.hpp": ['"app/state/StateInternals.hpp"'],
    }, True, ["src/app/state/flows/DictationLoop.cpp", "src/app/state/flows/CloudSession.hpp"]),
    ("tests, benchmarks and fuzz targets use the fakes", {
        "tests/app/state/FlowTest.cpp": ['"platform/fake/FakeWorkspace.hpp"'],
        "bench/app/Bench.cpp": ['"platform/fake/FakeWorkspace.hpp"'],
        "fuzz/Target.cpp": ['"platform/fake/FakeWorkspace.hpp"'],
    }, False, []),
    ("a window or the shell includes a fake", {
        "src/ui/settings/Pane.cpp": ['"platform/fake/FakeWorkspace.hpp"'],
        "src/ui/shell/MurlaApp.cpp": ['"platform/fake/FakeHttpTransport.hpp"'],
    }, True, ["src/ui/settings/Pane.cpp", "src/ui/shell/MurlaApp.cpp"]),
    ("a flow reaches its own folder and the state's small headers however it names them", {
        "src/app/state/flows/DictationLoop.cpp": ['"DictationFlow.hpp"', '"../DictationResult.hpp"',
                                                  "<app/state/DictationResult.hpp>"],
        "src/app/state/flows/DictationFlow.hpp": [],
        "src/app/state/DictationResult.hpp": [],
    }, False, []),
]

# Every edge the check refuses, each written in every form that reaches the same file: quoted from
# src/, quoted relative to the including file, and angle-bracketed (src/ is on every include path).
REFUSED_EDGES = [
    ("a flow includes the state object",
     "src/app/state/flows/DictationLoop.cpp", "src/app/state/MurlaAppState.hpp"),
    ("a flow includes the state's internals",
     "src/app/state/flows/CloudSession.hpp", "src/app/state/StateInternals.hpp"),
    ("another app folder includes the state object",
     "src/app/review/Card.cpp", "src/app/state/MurlaAppState.hpp"),
    ("core includes the application logic",
     "src/core/storage/Store.cpp", "src/app/dictation/DictationRecorder.hpp"),
    ("a core folder includes a later one",
     "src/core/wire/Codec.cpp", "src/core/api/MurlaAPIClient.hpp"),
    ("a widget outside the shell includes a backend",
     "src/ui/settings/HotkeyRecorder.cpp", "src/platform/linux/X11Keys.hpp"),
    ("a window includes a fake",
     "src/ui/settings/Pane.cpp", "src/platform/fake/FakeWorkspace.hpp"),
]


def include_forms(including, included):
    """(form, include line) for each way `including` can name `included`."""
    from_src = os.path.relpath(included, "src")
    return [
        ("quoted", f'"{from_src}"'),
        ("relative", f'"{os.path.relpath(included, os.path.dirname(including))}"'),
        ("angle-bracketed", f"<{from_src}>"),
    ]


for edge, including, included in REFUSED_EDGES:
    for form, include in include_forms(including, included):
        CASES.append((f"{edge}, {form}", {including: [include], included: []}, True,
                      [including, os.path.relpath(included, "src")]))


def main():
    failures = 0
    for name, files, refused, words in CASES:
        status, errors = verdict(files)
        if (status != 0) != refused:
            print(f"FAIL {name}: exit status {status}\n{errors}")
            failures += 1
            continue
        missing = [word for word in words if word not in errors]
        if missing:
            print(f"FAIL {name}: the refusal does not name {missing}\n{errors}")
            failures += 1
    print(f"{len(CASES) - failures} of {len(CASES)} layer cases pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
