#!/usr/bin/env python3
"""Checks an installed Murla: what `cmake --install` put below a prefix, and the installed program
started from there.

    check_install.py install BUILD PREFIX      cmake --install BUILD into a fresh PREFIX
    check_install.py layout PREFIX SOURCE BUILD   files, modes, RUNPATHs, no build or source path
    check_install.py entries PREFIX            desktop-file-validate on both desktop entries
    check_install.py icons PREFIX SIZE...      every icon size, each PNG of its own size
    check_install.py manual PREFIX VERSION     the manual page: compressed as Debian asks, its
                                               sections, no warning from man
    check_install.py launch PREFIX             the program reaches "hot keys ready" on the test
                                               desktop and quits with status 0 on SIGTERM
    check_install.py package BUILD WORK        builds the .deb, compares its files with an install
                                               and its dependencies, checks its manual page and
                                               that no maintainer script runs ldconfig, unpacks it
                                               into WORK/root
    check_install.py launch-package WORK       launch, from the package unpacked by `package`
                                               (skipped, status 77, when there is none)

The private library folder below the prefix comes from $MURLA_PRIVATE_LIBDIR (the build's).
"""

import gzip
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

APP_ID = "app.murla.Murla"
HELPER = "libexec/murla/murla-whisper-cli"
PARAKEET = "libexec/murla/libmurla_parakeet.so"
LLAMA_LIBS = ["libllama.v0.4.0.so", "libggml.v0.4.0.so", "libggml-base.so"]
PRIVATE_LIBDIR = os.environ.get("MURLA_PRIVATE_LIBDIR", "lib/murla")
EXPECTED_RUNPATH = f"$ORIGIN/../{PRIVATE_LIBDIR}:$ORIGIN/../libexec/murla"
MANUAL_PAGE = "share/man/man1/murla.1.gz"
# Packages of the libraries the program (or Qt) opens by name at run time.
RUNTIME_LOADED_PACKAGES = ["libcurl4", "qt6-qpa-plugins"]
XCB_PLATFORM_PLUGIN = "*/qt6/plugins/platforms/libqxcb.so"
MANUAL_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "HOT KEYS", "QUITTING", "FILES",
                   "ENVIRONMENT", "EXIT STATUS"]

# Where a mapped file may come from besides the prefix and the program's own folders.
SYSTEM_ROOTS = ("/usr/", "/lib/", "/lib64/", "/etc/", "/var/", "/dev/", "/run/", "/proc/", "/sys/")


SKIPPED = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    check(result.returncode == 0,
          f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout


def install(build, prefix):
    shutil.rmtree(prefix, ignore_errors=True)
    run(["cmake", "--install", build, "--prefix", prefix])


def installed_files(root):
    files = set()
    for folder, _, names in os.walk(root):
        for name in names:
            files.add(os.path.relpath(os.path.join(folder, name), root))
    return files


def is_elf(path):
    with open(path, "rb") as handle:
        return handle.read(4) == b"\x7fELF"


def dynamic_section(path):
    """(RUNPATH or RPATH, the whole `readelf -d` text) of an ELF file."""
    text = run(["readelf", "-d", path], env={**os.environ, "LC_ALL": "C"})
    runpath = ""
    for line in text.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            runpath = line.split("[", 1)[1].rsplit("]", 1)[0]
    return runpath, text


def layout(prefix, source, build):
    files = installed_files(prefix)
    expected = {"bin/murla", HELPER, PARAKEET, f"share/applications/{APP_ID}.desktop",
                f"share/murla/autostart/{APP_ID}.desktop",
                f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                "share/doc/murla/copyright", "share/doc/murla/changelog.gz", MANUAL_PAGE}
    expected |= {f"{PRIVATE_LIBDIR}/{name}" for name in LLAMA_LIBS}
    missing = expected - files
    check(not missing, f"not installed: {sorted(missing)}")
    check(any(name.startswith(f"{PRIVATE_LIBDIR}/libggml-cpu-") for name in files),
          "no llama.cpp CPU backend beside libllama")
    # Nothing is switched on for the user: no autostart entry where a session would read it.
    check(not any("xdg/autostart" in name for name in files), "an autostart entry is enabled")

    for name in ("bin/murla", HELPER):
        check(os.stat(os.path.join(prefix, name)).st_mode & stat.S_IXOTH, f"{name} not executable")

    runpaths = {}
    for name in sorted(files):
        path = os.path.join(prefix, name)
        if not is_elf(path):
            continue
        runpath, text = dynamic_section(path)
        runpaths[name] = runpath
        for tree in (source, build):
            check(tree not in text, f"{name} names {tree}:\n{text}")
        for entry in filter(None, runpath.split(":")):
            check(entry.startswith("$ORIGIN"), f"{name} searches {entry} for libraries")
    check(runpaths["bin/murla"] == EXPECTED_RUNPATH,
          f"bin/murla has RUNPATH {runpaths['bin/murla']!r}, not {EXPECTED_RUNPATH!r}")
    check(runpaths[HELPER] == "", f"{HELPER} has RUNPATH {runpaths[HELPER]!r}")


def entries(prefix):
    for name in (f"share/applications/{APP_ID}.desktop", f"share/murla/autostart/{APP_ID}.desktop"):
        run(["desktop-file-validate", os.path.join(prefix, name)])
    with open(os.path.join(prefix, f"share/applications/{APP_ID}.desktop"), encoding="utf-8") as f:
        keys = dict(line.strip().split("=", 1) for line in f if "=" in line)
    for key, value in {"Icon": APP_ID, "StartupWMClass": "Murla", "Exec": "murla",
                       "Categories": "Utility;Accessibility;"}.items():
        check(keys.get(key) == value, f"{key}={keys.get(key)!r} in the desktop entry, not {value!r}")


def manual(prefix, version):
    path = os.path.join(prefix, MANUAL_PAGE)
    check(os.path.isfile(path), f"no {MANUAL_PAGE}")
    with open(path, "rb") as handle:
        header = handle.read(10)
    # gzip -n: no file name (flag 0x08) and no time stamp, so a rebuild gives the same bytes.
    check(header[:2] == b"\x1f\x8b", f"{MANUAL_PAGE} is not gzip-compressed")
    check(header[3] & 0x08 == 0 and header[4:8] == b"\0\0\0\0",
          f"{MANUAL_PAGE} carries a file name or a time stamp")
    with gzip.open(path, "rt", encoding="utf-8") as handle:
        page = handle.read()
    check(f'.TH MURLA 1 ' in page and f'"Murla {version}"' in page,
          f"the manual page does not name Murla {version}")
    for section in MANUAL_SECTIONS:
        check(f"\n.SH {section}\n" in page or f'\n.SH "{section}"\n' in page,
              f"the manual page has no {section} section")
    for fragment in ("Super+Shift+D", "XDG_CONFIG_HOME", "Quit Murla", "SIGTERM"):
        check(fragment in page, f"the manual page does not mention {fragment}")
    # What lintian runs: any warning of groff's is a lintian warning too.
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path],
                            capture_output=True, text=True,
                            env={**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "80"})
    check(result.returncode == 0 and not result.stderr.strip(),
          f"man reports on the manual page:\n{result.stderr}")


def png_size(path):
    with open(path, "rb") as handle:
        header = handle.read(24)
    check(header[:8] == b"\x89PNG\r\n\x1a\n" and header[12:16] == b"IHDR", f"{path} is no PNG")
    return struct.unpack(">II", header[16:24])


def icons(prefix, sizes):
    for size in sizes:
        path = os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
        check(os.path.isfile(path), f"no {size}x{size} icon")
        check(png_size(path) == (size, size), f"the {size}x{size} icon is {png_size(path)}")


class Program:
    """The installed program with fresh folders, its standard error read line by line."""

    def __init__(self, executable, root):
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("MURLA_WHISPER_HELPER", "MURLA_LLAMA_BACKEND_DIR",
                                       "LD_LIBRARY_PATH", "LD_PRELOAD")}
        for name in ("data", "config", "cache", "state"):
            environment[f"XDG_{name.upper()}_HOME"] = os.path.join(root, name)
        # Nothing leaves this machine: every proxy is a closed port.
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                     "ALL_PROXY"):
            environment[name] = "http://127.0.0.1:9"
        environment["no_proxy"] = environment["NO_PROXY"] = ""
        self.lines = []
        self.changed = threading.Condition()
        self.closed = False
        self.process = subprocess.Popen([executable], env=environment, cwd=root,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.closed = True
            self.changed.notify_all()

    def wait_for(self, fragment, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines:
                    if fragment in line:
                        return line
                remaining = deadline - time.monotonic()
                if self.closed or remaining <= 0:
                    return None
                self.changed.wait(remaining)

    def output(self):
        with self.changed:
            return "\n".join(self.lines)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.reader.join(timeout=10)
        return status


def launch(prefix):
    prefix = os.path.realpath(prefix)
    with tempfile.TemporaryDirectory(prefix="murla-install-") as root:
        program = Program(os.path.join(prefix, "bin/murla"), root)
        try:
            ready = program.wait_for("hot keys ready", 120)
            check(ready, f"no \"hot keys ready\":\n{program.output()}")
            helper = program.wait_for("whisper helper: ", 0)
            check(helper and helper.endswith(f"whisper helper: {prefix}/{HELPER}"),
                  f"the helper is not the installed one: {helper!r}")
            with open(f"/proc/{program.process.pid}/maps", encoding="utf-8") as maps:
                mapped = {line.split(None, 5)[5].strip().removesuffix(" (deleted)")
                          for line in maps if len(line.split(None, 5)) == 6}
        finally:
            status = program.stop()
        check(status == 0, f"exit status {status}:\n{program.output()}")

    allowed = (prefix + "/", root + "/") + SYSTEM_ROOTS
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime:
        allowed += (runtime.rstrip("/") + "/",)
    foreign = sorted(path for path in mapped
                     if path.startswith("/") and not path.startswith(allowed)
                     and not path.startswith(("/memfd:", "/SYSV", "/[")))
    check(not foreign, "mapped from outside the prefix and the system:\n" + "\n".join(foreign))
    # llama.cpp and the Parakeet library are opened by the first local model of theirs, through
    # the RUNPATH the layout check reads; a start loads neither.
    check(not any(os.path.basename(path) in LLAMA_LIBS for path in mapped),
          "llama.cpp is loaded at start, before any local model")
    check(not any(path.endswith("/" + os.path.basename(PARAKEET)) for path in mapped),
          "the Parakeet library is loaded at start, before any Parakeet model")


def package(build, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run(["cpack", "-G", "DEB", "-B", work, "--config", os.path.join(build, "CPackConfig.cmake")])
    debs = [name for name in os.listdir(work) if name.endswith(".deb")]
    check(len(debs) == 1, f"cpack made {debs}")
    deb = os.path.join(work, debs[0])

    listed = set()
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        name = line.split(None, 5)[5].split(" -> ")[0]
        if not name.endswith("/"):
            listed.add(os.path.normpath(name))
    install(build, os.path.join(work, "prefix"))
    expected = {os.path.join("usr", name) for name in installed_files(os.path.join(work, "prefix"))}
    check(listed == expected, f"only in the package: {sorted(listed - expected)}; "
          f"only in the install: {sorted(expected - listed)}")

    control = run(["dpkg-deb", "-f", deb, "Depends"])
    check("libc6" in control and "libqt6widgets6" in control,
          f"the runtime dependencies are not the shared libraries': {control!r}")
    # Opened by name at run time, so dpkg-shlibdeps cannot find them: libcurl at the first
    # transfer, Qt's xcb platform plugin at the start.
    depended = {entry.split("(")[0].strip() for alternatives in control.split(",")
                for entry in alternatives.split("|")}
    for name in RUNTIME_LOADED_PACKAGES:
        check(name in depended, f"the package does not depend on {name}: {control!r}")
    # Whichever package ships the xcb plugin here (libqt6gui6 on Debian 12, qt6-qpa-plugins
    # where the plugins are packaged apart) is among them.
    owners = run(["dpkg-query", "-S", XCB_PLATFORM_PLUGIN]).splitlines()
    xcb_packages = {line.split(":")[0] for line in owners if line.strip()}
    check(xcb_packages & depended,
          f"none of {sorted(xcb_packages)}, which ship the xcb plugin, is depended on: {control!r}")
    check(os.path.join("usr", MANUAL_PAGE) in listed, "the package carries no manual page")
    # The private libraries are found through RUNPATH; dpkg's triggers do what ldconfig did
    # for public ones, so no maintainer script may call it.
    scripts = os.path.join(work, "control")
    run(["dpkg-deb", "-e", deb, scripts])
    for name in ("preinst", "postinst", "prerm", "postrm"):
        path = os.path.join(scripts, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as handle:
                check("ldconfig" not in handle.read(), f"the package's {name} runs ldconfig")
    run(["dpkg-deb", "-x", deb, os.path.join(work, "root")])


def launch_package(work):
    prefix = os.path.join(work, "root", "usr")
    if not os.path.isfile(os.path.join(prefix, "bin", "murla")):
        print(f"no unpacked package in {work}: run install.package first", file=sys.stderr)
        return SKIPPED
    launch(prefix)


def main(arguments):
    commands = {
        "install": (install, 2), "layout": (layout, 3), "entries": (entries, 1),
        "icons": (lambda prefix, *sizes: icons(prefix, [int(s) for s in sizes]), None),
        "launch": (launch, 1), "package": (package, 2), "launch-package": (launch_package, 1),
        "manual": (manual, 2),
    }
    if not arguments or arguments[0] not in commands:
        print(__doc__, file=sys.stderr)
        return 2
    function, count = commands[arguments[0]]
    if count is not None and len(arguments) - 1 != count:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        return function(*arguments[1:]) or 0
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
