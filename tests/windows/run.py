#!/usr/bin/env python3
"""The Windows programs under Wine, against the Linux stand-in device.

    tests/windows/run.py [--build-windows DIR] [--device PATH] [--screenshots DIR]

Checks the executables' PE headers and resources, runs quilvex-cli.exe over TCP and over COM ports mapped to the
device's pseudo-terminals (every exit status from a real cause), the window on a virtual X display (F5, then the
page's colours on screen), and the installer's silent install and uninstall. Every wait is for something that
can be seen (a line, a file, a window) and has an upper bound; Wine and the helpers are ended whatever happens.
Exits non-zero on the first failure. Python standard library only.
"""

import argparse
import os
import pty
import select
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_DIR = "/usr/lib/wine"  # Debian's wine64 keeps wine64 and wineserver here
MINGW = "x86_64-w64-mingw32"
# Windows' own DLLs: anything else would have to ship beside the programs.
SYSTEM_DLLS = re.compile(
    r"^(kernel32|user32|gdi32|shell32|ole32|oleaut32|advapi32|comdlg32|ws2_32|winmm|imm32|uxtheme|dwmapi|version|"
    r"netapi32|userenv|iphlpapi|setupapi|shlwapi|wtsapi32|mpr|msvcrt|cfgmgr32|dnsapi|crypt32|secur32|bcrypt|"
    r"comctl32|winspool\.drv)\.dll$")
LIBERATION = "/usr/share/fonts/truetype/liberation"  # fonts-liberation: Liberation Mono has Courier New's metrics
HANG = 60  # seconds: a bound for things that take a few; reaching it is a failure, not a result


class Failure(Exception):
    pass


checked = 0  # checks passed so far, for the closing line


def check(condition, what):
    global checked
    if not condition:
        raise Failure(what)
    checked += 1


def wait_for(predicate, what, timeout=HANG, interval=0.05):
    """Polls predicate until it returns something true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("waited %d s in vain for %s" % (timeout, what))
        time.sleep(interval)


def log(text):
    print("windows-test: " + text, flush=True)


class Session:
    """One throwaway Wine prefix and X display, and every process started in them."""

    def __init__(self, build, device, screenshots, font_replacement=True):
        self.font_replacement = font_replacement
        self.build = build
        self.device = device
        self.screenshots = screenshots
        self.dir = tempfile.mkdtemp(prefix="wine-test.", dir=build)
        self.children = []
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": os.path.join(self.dir, "prefix"),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # No Mono or Gecko: nothing here needs them, and wineboot would ask for them.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "PATH": WINE_DIR + os.pathsep + os.environ.get("PATH", ""),
            "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
        })
        self.env.pop("DISPLAY", None)
        self.user = None

    # --- processes --------------------------------------------------------------------------------------------
    def spawn(self, args, env=None, **kwargs):
        proc = subprocess.Popen(args, env=env or self.env, start_new_session=True, **kwargs)
        self.children.append(proc)
        return proc

    def run(self, args, env=None, timeout=HANG, stdin=subprocess.DEVNULL):
        try:
            return subprocess.run(args, env=env or self.env, stdin=stdin, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise Failure("%s did not end within %d s" % (" ".join(args), timeout)) from e

    def wine(self, args, env=None, timeout=HANG):
        return self.run(["wine64"] + args, env=env, timeout=timeout)

    def close(self):
        for proc in reversed(self.children):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=HANG)
        for proc in self.children:
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)

    # --- the display and the prefix ---------------------------------------------------------------------------
    def start_display(self):
        read, write = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                   pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:  # Xvfb writes the display's number once it accepts clients
            number = pipe.readline().strip()
        check(number.isdigit(), "Xvfb gave no display number")
        self.env["DISPLAY"] = ":" + number.decode()

    def init_prefix(self):
        self.wine(["wineboot", "--init"], timeout=240)
        self.run(["wineserver", "-w"], timeout=120)
        users = os.path.join(self.env["WINEPREFIX"], "drive_c", "users")
        names = [u for u in os.listdir(users) if u != "Public"]
        check(names, "wineboot made no user folder")
        self.user = names[0]
        if self.font_replacement:
            self.install_fonts()

    def install_fonts(self):
        """The window's font, Courier New, as Liberation Mono (the same metrics), before any window starts: a
        prefix without it falls back to a font whose tall lines push the status bar over the page."""
        fonts = sorted(f for f in os.listdir(LIBERATION) if f.startswith("LiberationMono")) \
            if os.path.isdir(LIBERATION) else []
        check(fonts, "no Liberation Mono in %s (apt-get install fonts-liberation)" % LIBERATION)
        target = os.path.join(self.env["WINEPREFIX"], "drive_c", "windows", "Fonts")
        os.makedirs(target, exist_ok=True)
        for f in fonts:
            shutil.copy(os.path.join(LIBERATION, f), target)
        result = self.wine(["reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", "Courier New", "/t",
                            "REG_SZ", "/d", "Liberation Mono", "/f"])
        check(result.returncode == 0, "reg add Courier New: %s" % result.stderr.decode(errors="replace"))
        self.run(["wineserver", "-w"], timeout=120)

    def map_ports(self, ports):
        """COMn -> Unix path, set before any program starts: Wine rewrites its dosdevices links at start-up."""
        for name, path in ports.items():
            result = self.wine(["reg", "add", r"HKLM\Software\Wine\Ports", "/v", name, "/t", "REG_SZ", "/d", path,
                                "/f"])
            check(result.returncode == 0, "reg add %s: %s" % (name, result.stderr.decode(errors="replace")))
        self.run(["wineserver", "-w"], timeout=120)

    # --- the stand-in device ----------------------------------------------------------------------------------
    def start_device(self, *args):
        """Starts the device; returns (process, where: 'HOST:PORT' or '/dev/pts/N', its log file)."""
        logfile = os.path.join(self.dir, "device-%d.log" % len(self.children))
        with open(logfile, "wb") as out:
            proc = self.spawn([self.device] + list(args), stdout=out, stderr=subprocess.STDOUT)

        def announced():
            with open(logfile, "rb") as f:
                text = f.read().decode(errors="replace")
            m = re.search(r"(listening on|serial on) (\S+)", text)
            check(proc.poll() is None, "the device ended: " + text)
            return m and m.group(2)

        return proc, wait_for(announced, "the device to announce itself", timeout=20), logfile


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


# --- PE checks --------------------------------------------------------------------------------------------------
def version_strings(data):
    """The StringFileInfo pairs of a VS_VERSIONINFO resource."""
    pairs = {}

    def walk(offset, end):
        while offset + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", data, offset)
            if length == 0:
                return
            key_end = offset + 6
            while data[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = data[offset + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            # Text entries, not the blocks around them (the 040904b0 string table, VarFileInfo).
            block = key in ("VS_VERSION_INFO", "StringFileInfo", "VarFileInfo") or re.fullmatch(r"[0-9a-fA-F]{8}", key)
            if kind == 1 and not block:
                raw = data[value_at:value_at + value_length * 2]
                pairs[key] = raw.decode("utf-16-le").rstrip("\0")
            children_at = value_at + (value_length if kind == 0 else value_length * 2)
            walk((children_at + 3) & ~3, offset + length)
            offset = (offset + length + 3) & ~3

    walk(0, len(data))
    return pairs


def pe_checks(s, quilvex, cli, setup):
    def objdump(exe):
        return subprocess.run([MINGW + "-objdump", "-p", exe], capture_output=True, check=True).stdout.decode()

    for exe, subsystem in ((quilvex, "Windows GUI"), (cli, "Windows CUI")):
        head = objdump(exe)
        check(re.search(r"^Subsystem\s+\S+\s+\(%s\)" % subsystem, head, re.M),
              "%s: not the %s subsystem" % (os.path.basename(exe), subsystem))
        check("Magic\t\t\t020b\t(PE32+)" in head, os.path.basename(exe) + ": not a 64-bit PE32+ image")
        dlls = [d.lower() for d in re.findall(r"DLL Name: (\S+)", head)]
        check(dlls, os.path.basename(exe) + ": no imports read")
        foreign = [d for d in dlls if not SYSTEM_DLLS.match(d)]
        check(not foreign, "%s imports DLLs that Windows lacks: %s" % (os.path.basename(exe), foreign))

    check("Magic\t\t\t020b\t(PE32+)" in objdump(setup), "the installer is not a 64-bit program")

    work = os.path.join(s.dir, "res")
    os.makedirs(work)
    for exe in (quilvex, cli):
        name = os.path.basename(exe)
        out = s.run(["wrestool", "-l", exe]).stdout.decode()
        check("--type=14 --name='IDI_ICON1'" in out, "%s has no icon group IDI_ICON1: %s" % (name, out))
        ico = os.path.join(work, name + ".ico")
        s.run(["wrestool", "-x", "-t", "14", "-n", "IDI_ICON1", "-o", ico, exe])
        icons = s.run(["icotool", "-l", ico]).stdout.decode().split("\n")
        icons = [i for i in icons if i.strip()]
        check(len(icons) == 1, "%s: IDI_ICON1 should hold one image: %s" % (name, icons))
        check(re.search(r"--width=215 --height=203 --bit-depth=32", icons[0]), "%s: IDI_ICON1 is not 215x203 "
              "32-bit: %s" % (name, icons[0]))

    expected = {
        ("quilvex.exe", quilvex): {"FileVersion": "0.0.0.0", "ProductVersion": "0.0.0.0",
                                   "OriginalFilename": "quilvex.exe", "ProductName": "quilvex",
                                   "CompanyName": "", "FileDescription": "", "InternalName": "",
                                   "LegalCopyright": ""},
        ("quilvex-cli.exe", cli): {"FileVersion": "0.0.0.0", "ProductVersion": "0.0.0.0",
                                   "OriginalFilename": "quilvex-cli.exe", "ProductName": "Quilvex",
                                   "InternalName": "quilvex-cli",
                                   "FileDescription": "Quilvex command line: the field device's page on stdout"},
        ("setup", setup): {"ProductName": "Quilvex", "ProductVersion": "0.0.0.0", "FileVersion": "0.0.0.0"},
    }
    for (name, exe), fields in expected.items():
        path = os.path.join(work, name + ".ver")
        s.run(["wrestool", "-x", "--raw", "-t", "16", "-o", path, exe])
        check(os.path.exists(path), name + ": no version record")
        got = version_strings(read_file(path))
        for key, value in fields.items():
            check(got.get(key) == value, "%s: %s is %r, not %r" % (name, key, got.get(key), value))
        if name == "quilvex.exe":
            check(set(got) == set(fields), "quilvex.exe: version fields %s" % sorted(got))

    # Qt's own Russian texts travel inside: a static build has no Qt folder to load them from.
    names = s.run(["strings", "-el", quilvex]).stdout.decode()
    check("qtbase_ru.qm" in names and "quilvex_ru.qm" in names, "quilvex.exe lacks an embedded translation")
    log("PE headers, imports, icon and version record: ok")


# --- quilvex-cli.exe --------------------------------------------------------------------------------------------
def masked(text):
    return re.sub(r"\d", "#", text)


def cli_checks(s, cli, linux_cli):
    tcp_dev, tcp, _ = s.start_device("--listen", "127.0.0.1:0", "--quiet")
    _, pty_good, _ = s.start_device("--serial", "--quiet")
    _, pty_bad, _ = s.start_device("--serial", "--bad-crc", "--quiet")
    _, pty_silent, _ = s.start_device("--serial", "--silent", "--quiet")
    _, closed, _ = s.start_device("--listen", "127.0.0.1:0", "--quiet")
    s.children[-1].terminate()
    s.children[-1].wait(10)
    # COM5: a path that refuses even root with "access denied", which is what Windows says of a port that
    # another program holds.
    s.map_ports({"COM1": pty_good, "COM2": pty_bad, "COM3": pty_silent, "COM4": "/dev/pts/999999",
                 "COM5": "/sys/devices/system/cpu/online"})

    linux = s.run([linux_cli, "-c", "dev=%s;adr=127" % tcp, "--color", "never"])
    check(linux.returncode == 0, "the Linux quilvex-cli got no page: " + linux.stderr.decode())
    reference = masked(linux.stdout.decode())
    check(re.search("[А-я]", reference), "the page has no Cyrillic: " + reference)

    cases = [
        # name, connection string, exit status, stdout (None: empty), stderr holds
        ("tcp", "dev=%s;adr=127" % tcp, 0, "page", ""),
        ("COM1", "dev=COM1;adr=127", 0, "page", ""),
        (r"\\.\COM1", r"dev=\\.\COM1;adr=127", 0, "page", ""),
        # The reply's budget counts from the moment the request has left: the smallest budgets still send it, and
        # a device that answers at once gives its page within one 100 ms slice.
        ("timeout=50", "dev=COM1;adr=127;timeout=50", 0, "page", ""),
        ("timeout=0", "dev=COM1;adr=127;timeout=0", 0, "page", ""),
        ("silent line", "dev=COM3;adr=127;timeout=2000", 1, None, "quilvex-cli: No reply from the device"),
        ("wrong address", "dev=COM1;adr=5;timeout=1000", 1, None, "quilvex-cli: No reply from the device"),
        ("bad checksum", "dev=COM2;adr=127", 3, None, "quilvex-cli: The reply failed its checksum"),
        ("no such port", "dev=COM4;adr=127", 4, None, "quilvex-cli: Cannot open COM4"),
        ("port held", "dev=COM5;adr=127", 4, None, "quilvex-cli: Cannot open COM5: the port is in use by another "
                                                     "program"),
        ("refused", "dev=%s;adr=127" % closed, 4, None, "quilvex-cli: Connection refused by " + closed),
    ]
    for name, conn, status, out, err in cases:
        # Every exchange ends within its budget whatever the line does: the process gets the budget and 15 s for
        # Wine to start and end it, so a port that holds the program (in opening, a setting or a write) fails here.
        m = re.search(r"timeout=(\d+)", conn)
        budget = int(m.group(1)) if m else 6000
        result = s.wine([cli, "-c", conn, "--color", "never", "--trace"], timeout=budget / 1000 + 15)
        stdout, stderr = result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")
        what = "quilvex-cli.exe %s (%s): status %d, stdout %r, stderr %r" % (name, conn, result.returncode, stdout,
                                                                            stderr)
        check(result.returncode == status, what)
        # The request goes out before the wait for the reply, on every line that opened.
        if status in (0, 1, 3):
            tx = re.search(r"^(\d\d):(\d\d):(\d\d)\.(\d{3}) tx [0-9a-f]{2} 42 00 ", stderr, re.M)
            check(tx, "no tx line: " + what)
        if status == 1:
            # The wait after the request is the budget, in 100 ms slices, by the program's own clock.
            end = re.search(r"^(\d\d):(\d\d):(\d\d)\.(\d{3}) No reply from the device", stderr, re.M)
            check(end, "no outcome line: " + what)
            ms = [((int(h) * 60 + int(mi)) * 60 + int(se)) * 1000 + int(ml) for h, mi, se, ml in (tx.groups(),
                                                                                                  end.groups())]
            waited = (ms[1] - ms[0]) % 86400000
            check(waited <= budget + 600, "waited %d ms on a %d ms budget: %s" % (waited, budget, what))
        if out == "page":
            check(masked(stdout.replace("\r\n", "\n")) == reference, "not the Linux tool's page: " + what)
        else:
            check(stdout == "", "output without a page: " + what)
        check(err in stderr, what)
        log("quilvex-cli.exe %-14s exit %d: ok" % (name, status))

    result = s.wine([cli, "-c", "dev=COM1", "scan", "126-127"], timeout=30)
    stdout, stderr = result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")
    check(result.returncode == 0 and re.search(r"\b127\b", stdout) and "Cannot open" not in stderr,
          "scan 126-127 on COM1 (300 ms each): status %d, %r, %r" % (result.returncode, stdout, stderr))
    log("quilvex-cli.exe scan on COM1 with the 300 ms budget: adr 127 found: ok")

    console_checks(s, cli, tcp, reference, linux_cli)

    usage = s.wine([cli, "--bogus"])
    check(usage.returncode == 2 and b"--bogus" in usage.stderr, "usage error: %r" % (usage,))
    version = s.wine([cli, "--version"])
    check(version.returncode == 0 and version.stdout.decode().strip() == "quilvex-cli 0.0.0",
          "--version: %r" % version.stdout)
    log("quilvex-cli.exe usage error and --version: ok")


def in_console(s, args, timeout=HANG):
    """Runs a Windows program with all three standard streams on a pseudo-terminal, so that Wine gives it a console
    of its own; returns (exit status, what the terminal got)."""
    master, slave = pty.openpty()
    proc = s.spawn(["wine64"] + args, stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    got = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # EIO: every writer has gone
                    break
                if not chunk:
                    break
                got += chunk
            elif proc.poll() is not None:
                break
        else:
            raise Failure("%s in a console did not end within %d s" % (" ".join(args), timeout))
        return proc.wait(10), got
    finally:
        os.close(master)


def console_text(got):
    """What Wine's console drew on the terminal, as text: its own drawing sequences (the cursor hidden and shown, a
    blank drawn as "erase, move right") taken out, line ends as "\\n"."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", got.replace(b"\x1b[K\x1b[1C", b" "))
    return text.replace(b"\r", b"")


def page_masked(data):
    """The page's own numbers (its counter changes with every exchange) as "#", those inside colour sequences kept."""
    return re.sub(rb"(?<![\d;\[])\d+", b"#", data)


def console_checks(s, cli, tcp, reference, linux_cli):
    """quilvex-cli.exe in Wine's console, which reports itself as Windows 7: characters, not bytes in a code page,
    and plain text, whatever --color says."""
    status, got = in_console(s, [cli, "--help"])
    # Wine's console draws the text cell by cell (a blank as "erase, move right"); the text without its sequences.
    text = console_text(got)
    check(status == 0 and b'-c "dev=COM1;baud=19200;adr=5"' in text and b"-c dev=COM1 scan" in text,
          "--help in a console: %r" % text)
    log("quilvex-cli.exe --help names COM1: ok")

    conn = "dev=%s;adr=127" % tcp
    # A colour sequence the console does not take shows as text ("←[38;2;0;0;255m"), or goes to the terminal raw.
    sequence = re.compile(rb"\[[34]8;2;|\[0m|\[2J")
    for colour in ("auto", "always"):
        status, got = in_console(s, [cli, "-c", conn, "--color", colour])
        what = "--color %s in a console: status %d, %r" % (colour, status, got)
        check(status == 0, what)
        text = console_text(got)
        check(not sequence.search(got) and not sequence.search(text) and b"\x1b" not in text,
              "colour sequences on a console without them: " + what)
        check(masked(text.decode(errors="replace")) == reference, "not the Linux tool's page: " + what)
        log("quilvex-cli.exe --color %s in a console: the Cyrillic page in plain text: ok" % colour)

    # --watch appends its pages as for a file, rather than clearing the screen; a scan shows no progress line.
    status, got = in_console(s, [cli, "-c", conn, "--watch=100", "--count", "2"])
    what = "--watch in a console: status %d, %r" % (status, got)
    text = masked(console_text(got).decode(errors="replace"))
    check(status == 0 and not sequence.search(got) and not sequence.search(text.encode()) and "\x1b" not in text
          and text.count(reference) == 2 and text.count("--- ") == 2,
          what)
    status, got = in_console(s, [cli, "-c", "dev=%s" % tcp, "scan", "126-127"])
    check(status == 0 and re.fullmatch(rb"127 \d+ bytes\n", console_text(got)),
          "scan in a console: status %d, %r" % (status, got))
    log("quilvex-cli.exe --watch and scan in a console: no redraw, no progress line: ok")

    # Where the system is Windows 10 (Wine told so for this program alone), the console takes the mode and the
    # sequences: Wine's console hands them on to the terminal whole.
    key = r"HKCU\Software\Wine\AppDefaults\quilvex-cli.exe"
    result = s.wine(["reg", "add", key, "/v", "Version", "/t", "REG_SZ", "/d", "win10", "/f"])
    check(result.returncode == 0, "reg add %s: %s" % (key, result.stderr.decode(errors="replace")))
    s.run(["wineserver", "-w"], timeout=120)
    try:
        status, got = in_console(s, [cli, "-c", conn])
        what = "a page in a Windows 10 console: status %d, %r" % (status, got)
        check(status == 0 and b"\x1b[38;2;0;0;255m" in got, what)
        check(masked(console_text(got).decode(errors="replace")) == reference, "not the Linux tool's page: " + what)
        status, got = in_console(s, [cli, "-c", "dev=%s" % tcp, "scan", "126-127"])
        check(status == 0 and b"scanning adr=127 (1/2)" in got, "scan in a Windows 10 console: status %d, %r"
              % (status, got))
    finally:
        s.wine(["reg", "delete", key, "/f"])
        s.run(["wineserver", "-w"], timeout=120)
    log("quilvex-cli.exe in a Windows 10 console: colours and the scan's progress line: ok")

    # A pipe takes UTF-8 bytes, the colour sequences with them when asked for, as from the Linux tool.
    linux = s.run([linux_cli, "-c", conn, "--color", "always"])
    piped = s.wine([cli, "-c", conn, "--color", "always"])
    check(linux.returncode == 0 and piped.returncode == 0, "--color always into a pipe: %r, %r" % (linux, piped))
    check(page_masked(piped.stdout.replace(b"\r\n", b"\n")) == page_masked(linux.stdout),
          "--color always into a pipe: %r, the Linux tool %r" % (piped.stdout, linux.stdout))
    log("quilvex-cli.exe --color always into a pipe: the Linux tool's bytes: ok")


# --- the window -------------------------------------------------------------------------------------------------
def xdotool(s, *args):
    return s.run(["xdotool"] + list(args), timeout=20)


def screenshot_pixels(s, window, name):
    """The window as RGB triples, and the PNG kept under name."""
    png = os.path.join(s.dir, name + ".png")
    s.run(["import", "-window", window, png], timeout=30)
    check(os.path.exists(png), "no screenshot of the window")
    ppm = s.run(["convert", png, "-depth", "8", "ppm:-"], timeout=30).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    check(m, "screenshot not readable")
    width, height = int(m.group(1)), int(m.group(2))
    data = ppm[m.end():]
    if s.screenshots:
        os.makedirs(s.screenshots, exist_ok=True)
        shutil.copy(png, os.path.join(s.screenshots, name + ".png"))
    return width, height, data


def colour_counts(pixels):
    """Pixels of the page's blue and green text, with the same thresholds as the Linux end-to-end test."""
    _, _, data = pixels
    blue = green = 0
    for i in range(0, len(data) - 2, 3):
        r, g, b = data[i], data[i + 1], data[i + 2]
        if b > 180 and r < 90 and g < 90:
            blue += 1
        elif g > 100 and r < 70 and b < 70:
            green += 1
    return blue, green


def form_geometry():
    """The form's rectangles (x, y, width, height) by widget name, from src/app/mainwindow.ui."""
    import xml.etree.ElementTree as ET
    rects = {}
    for widget in ET.parse(os.path.join(ROOT, "src", "app", "mainwindow.ui")).iter("widget"):
        rect = widget.find("./property[@name='geometry']/rect")
        if rect is not None:
            rects[widget.get("name")] = tuple(int(rect.find(k).text) for k in ("x", "y", "width", "height"))
    return rects


def white_areas(pixels, smallest=300):
    """Bounding boxes (left, top, right, bottom, inclusive) of the connected areas of white: the insides of the
    connection field and of the page display, whatever text they hold."""
    width, height, data = pixels
    white = bytearray(width * height)
    for i in range(width * height):
        white[i] = data[3 * i] >= 250 and data[3 * i + 1] >= 250 and data[3 * i + 2] >= 250
    boxes = []
    for start in range(width * height):
        if not white[start]:
            continue
        white[start] = 0
        stack, count = [start], 0
        left, top, right, bottom = width, height, -1, -1
        while stack:
            i = stack.pop()
            count += 1
            x, y = i % width, i // width
            left, right, top, bottom = min(left, x), max(right, x), min(top, y), max(bottom, y)
            for j in ((i - 1) if x > 0 else -1, (i + 1) if x + 1 < width else -1, i - width, i + width):
                if 0 <= j < width * height and white[j]:
                    white[j] = 0
                    stack.append(j)
        if count >= smallest:
            boxes.append((left, top, right, bottom))
    return boxes


def geometry_check(pixels, tag):
    """The window as the form lays it out: the connection field and the page display whole and where the form
    puts them, the status bar's text below the page display. A status bar grown by a font with tall lines covers
    the lower part of the page display, which shows here as a shorter white area."""
    width, height, data = pixels
    form = form_geometry()
    field, display = form["lineEditConn"], form["textBrowser"]

    def find(rect, boxes):
        # The white inside of a frame, the same frame width on every side.
        for box in boxes:
            frame = (rect[2] - (box[2] - box[0] + 1)) / 2
            if frame in (0, 1, 2, 3):
                return box, int(frame)
        return None, None

    boxes = white_areas(pixels)
    field_box, frame = find(field, boxes)
    check(field_box and field_box[3] - field_box[1] + 1 == field[3] - 2 * frame,
          "%s: the connection field (%dx%d) is not whole on screen; white areas %s" % (tag, field[2], field[3], boxes))
    # The page display: left-aligned with the field, as far below it as the form says.
    below = [b for b in boxes if b[1] > field_box[3] and abs(b[0] - field_box[0]) <= 1]
    display_box, display_frame = find(display, below)
    check(display_box, "%s: no page display on screen; white areas %s" % (tag, boxes))
    check(display_box[1] - field_box[1] == display[1] - field[1],
          "%s: the page display starts %d pixels below the field, not %d" % (tag, display_box[1] - field_box[1],
                                                                             display[1] - field[1]))
    shown = display_box[3] - display_box[1] + 1
    expected = display[3] - 2 * display_frame
    check(shown == expected, "%s: the page display shows %d of its %d rows: something covers its lower part"
          % (tag, shown, expected))
    display_bottom = display_box[3] + display_frame  # its frame's last row

    # The status bar's text: dark pixels below the page display, within the form's width.
    left, right = field_box[0] - frame, field_box[2] + frame
    status = [y for y in range(display_bottom + 1, height)
              if any(max(data[3 * (y * width + x):3 * (y * width + x) + 3]) < 100 for x in range(left, right + 1))]
    check(status, "%s: no status text below the page display" % tag)
    check(status[-1] < height - 1, "%s: the status text is cut at the window's bottom" % tag)
    log("window %s: field and page display whole, status text at rows %d-%d below the page display (ends at %d): "
        "ok" % (tag, status[0], status[-1], display_bottom))


def window_checks(s, quilvex, lang):
    env = dict(s.env, LANG=lang, LC_ALL=lang)
    tcp_dev, tcp, tcp_log = s.start_device("--listen", "127.0.0.1:0")
    cases = [("tcp", "dev=%s;adr=127" % tcp, tcp_log), ("COM1", "dev=COM1;adr=127", None)]
    if lang.startswith("ru"):
        cases = cases[:1]
    for name, conn, device_log in cases:
        tag = "%s-%s" % (name, lang.split("_")[0].split(".")[0].lower())
        errlog = os.path.join(s.dir, "quilvex-%s.err" % tag)
        # Over TCP the string is typed into the window; the remembered one it starts with leads nowhere.
        start = "dev=127.0.0.1:1;adr=127" if name == "tcp" else conn
        with open(errlog, "wb") as err:
            proc = s.spawn(["wine64", quilvex, "--connect", start, "--trace"], env=env, stdout=subprocess.DEVNULL,
                           stderr=err)

        def window():
            check(proc.poll() is None, "quilvex.exe ended with %s: %s" % (proc.returncode, read_file(errlog)))
            found = xdotool(s, "search", "--onlyvisible", "--name", "^Quilvex$").stdout.decode().split()
            return found[0] if found else None

        started = time.monotonic()
        win = wait_for(window, "the Quilvex window (%s)" % name)
        log("window %s up after %.1f s" % (tag, time.monotonic() - started))
        first = screenshot_pixels(s, win, "before-" + tag)
        before = colour_counts(first)
        if name == "tcp":
            # Once painted (the first picture may be black): a window with its connection field's white inside.
            def painted():
                pixels = screenshot_pixels(s, win, "form-" + tag)
                return pixels if any(b[2] - b[0] > 300 for b in white_areas(pixels)) else None

            geometry_check(wait_for(painted, "the window painted (%s)" % tag, timeout=30, interval=0.3), tag)
        xdotool(s, "windowfocus", "--sync", win)
        if name == "tcp":
            # Focus starts in the connection field: a string typed at once and Enter ask for the page.
            xdotool(s, "key", "--window", win, "ctrl+a")
            xdotool(s, "type", "--window", win, "--delay", "30", conn)
            xdotool(s, "key", "--window", win, "Return")
            what = "the request after typing the string and Enter (focus in the field)"
        else:
            xdotool(s, "key", "--window", win, "F5")
            what = "the refresh request (F5)"
        wait_for(lambda: re.search(rb" tx 7f 42 00 ", read_file(errlog)), what, timeout=30)
        wait_for(lambda: re.search(rb"page, \d+ bytes", read_file(errlog)), "the page in the trace", timeout=30)
        log("page %s after %.1f s from start" % (tag, time.monotonic() - started))

        def coloured():
            blue, green = colour_counts(screenshot_pixels(s, win, "page-" + tag))
            return blue - before[0] > 50 and green - before[1] > 50

        wait_for(coloured, "the page's blue and green text on screen (%s)" % tag, timeout=30, interval=0.2)
        log("window %s: F5 brought the page, colours on screen: ok" % tag)
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(20)
    s.children.remove(tcp_dev)
    tcp_dev.terminate()
    tcp_dev.wait(10)


def find_box(s, what):
    """The visible window named "quilvex" that quilvex.exe puts up when it has no console to write to."""
    return wait_for(lambda: xdotool(s, "search", "--onlyvisible", "--name", "^quilvex$").stdout.decode().split(),
                    what)[0]


def answer_box(s, proc, box, what):
    """Presses Return in the box and returns quilvex.exe's exit status."""
    xdotool(s, "windowfocus", "--sync", box)
    xdotool(s, "key", "--window", box, "Return")
    try:
        return proc.wait(30)
    except subprocess.TimeoutExpired as e:
        raise Failure("quilvex.exe did not end after its %s was answered" % what) from e


def usage_box_check(s, quilvex):
    """A bad option: the message is on stderr and, as the window program has no console, in a message box."""
    errlog = os.path.join(s.dir, "usage.err")
    with open(errlog, "wb") as err:
        proc = s.spawn(["wine64", quilvex, "--live=soon"], stdout=subprocess.DEVNULL, stderr=err)
    box = find_box(s, "the usage-error message box")
    check(proc.poll() is None, "quilvex.exe ended before its message box was answered")
    check(b"--live takes milliseconds" in read_file(errlog), "no usage message on stderr")
    status = answer_box(s, proc, box, "message box")
    check(status == 2, "quilvex.exe --live=soon: exit %d, not 2" % status)
    log("quilvex.exe usage error: message box, stderr, exit 2: ok")


def help_dialog_check(s, quilvex):
    """--help: the program's name and a COM example, on stdout and in a dialog wide enough for the columns."""
    outlog = os.path.join(s.dir, "help.out")
    with open(outlog, "wb") as out:
        proc = s.spawn(["wine64", quilvex, "--help"], stdout=out, stderr=subprocess.DEVNULL)
    box = find_box(s, "the help dialog")
    text = read_file(outlog).decode("utf-8", "replace")
    check(text.startswith("Usage: quilvex [options]"), "--help does not start with the program's name: %r" % text[:80])
    check("dev=COM1;adr=5" in text, "--help has no COM example: %r" % text)
    width, _, _ = screenshot_pixels(s, box, "help")
    widest = max(len(line) for line in text.splitlines())
    # A fixed font is at least 6 pixels a character: the dialog holds the widest line whole.
    check(width >= widest * 6, "the help dialog is %d px for a %d-column text" % (width, widest))
    status = answer_box(s, proc, box, "help dialog")
    check(status == 0, "quilvex.exe --help: exit %d, not 0" % status)
    log("quilvex.exe --help: the program's name, COM1, a dialog %d px wide, exit 0: ok" % width)


# --- the installer ----------------------------------------------------------------------------------------------
def installer_checks(s, setup, quilvex, cli):
    drive = os.path.join(s.env["WINEPREFIX"], "drive_c")
    home = os.path.join(drive, "users", s.user)
    folder = os.path.join(home, "AppData", "Local", "Programs", "Quilvex")
    shortcut = os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                            "Quilvex.lnk")
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quilvex"

    result = s.wine([setup, "/S"], timeout=120)
    check(result.returncode == 0, "setup /S: exit %d" % result.returncode)
    files = ["quilvex.exe", "quilvex-cli.exe", "LICENSE.txt", "README.txt", "uninstall.exe",
             os.path.join("qt-licence", "LGPL-3.txt"), os.path.join("qt-licence", "GPL-3.txt"),
             os.path.join("qt-licence", "NOTICE.txt")]
    for f in files:
        check(os.path.isfile(os.path.join(folder, f)), "not installed: " + f)
    check(read_file(os.path.join(folder, "quilvex.exe")) == read_file(quilvex), "installed quilvex.exe differs")
    check(read_file(os.path.join(folder, "quilvex-cli.exe")) == read_file(cli), "installed quilvex-cli.exe differs")
    check(os.path.isfile(shortcut), "no Start-menu shortcut")
    query = s.wine(["reg", "query", key, "/v", "UninstallString"])
    check(query.returncode == 0 and b"uninstall.exe" in query.stdout, "no uninstall entry: %r" % query.stdout)
    query = s.wine(["reg", "query", key, "/v", "Publisher"])
    check(query.returncode == 0 and b"The Quilvex developers" in query.stdout, "no publisher: %r" % query.stdout)
    query = s.wine(["reg", "query", key, "/v", "EstimatedSize"])
    m = re.search(rb"REG_DWORD\s+0x([0-9a-fA-F]+)", query.stdout)
    check(m, "no estimated size: %r" % query.stdout)
    kib = sum(os.path.getsize(os.path.join(folder, f)) for f in files if f != "uninstall.exe") / 1024
    check(kib <= int(m.group(1), 16) <= kib + 1024, "estimated size %d KiB for %d KiB of files"
          % (int(m.group(1), 16), kib))
    version = s.wine([os.path.join(folder, "quilvex-cli.exe"), "--version"])
    check(version.stdout.decode().strip() == "quilvex-cli 0.0.0", "the installed CLI: %r" % version.stdout)
    log("installer /S: files, shortcut, uninstall entry with publisher and size: ok")

    # The uninstall entry's quiet command, run as a tool that reads the entry runs it: in place (_?=), so that its
    # exit status is the uninstall's own.
    query = s.wine(["reg", "query", key, "/v", "QuietUninstallString"])
    m = re.search(r'REG_SZ\s+"([^"]+)"\s+(/S _\?=.+?)\s*$', query.stdout.decode(errors="replace"), re.M)
    check(m, "no quiet uninstall command in place: %r" % query.stdout)
    quiet = [m.group(1)] + m.group(2).split(" ", 1)
    installed = [os.path.join(folder, f) for f in files] + [shortcut]

    def untouched(what):
        for f in installed:
            check(os.path.isfile(f), "%s removed %s" % (what, f))
        check(s.wine(["reg", "query", key]).returncode == 0, "%s removed the uninstall entry" % what)

    # While a Quilvex program runs, its files stay: the window (found by its mark, or by its title), and
    # quilvex-cli, which has no window. Run silently the uninstaller and the installer stop with status 2.
    errlog = os.path.join(s.dir, "installed.err")
    with open(errlog, "wb") as err:
        running = s.spawn(["wine64", os.path.join(folder, "quilvex.exe")], stdout=subprocess.DEVNULL, stderr=err)
    wait_for(lambda: xdotool(s, "search", "--onlyvisible", "--name", "^Quilvex$").stdout.strip(),
             "the installed program's window")
    result = s.wine(quiet, timeout=120)
    check(result.returncode == 2, "the quiet uninstall while quilvex.exe ran: exit %d" % result.returncode)
    untouched("the quiet uninstall while quilvex.exe ran")
    os.killpg(running.pid, signal.SIGTERM)
    running.wait(20)
    s.children.remove(running)
    wait_for(lambda: not xdotool(s, "search", "--onlyvisible", "--name", "^Quilvex$").stdout.strip(),
             "the window to close")
    log("quiet uninstall while quilvex.exe runs: refused, exit 2, nothing removed: ok")

    _, tcp, _ = s.start_device("--listen", "127.0.0.1:0", "--quiet")
    watch_out = os.path.join(s.dir, "watch.out")
    with open(watch_out, "wb") as out:
        watching = s.spawn(["wine64", os.path.join(folder, "quilvex-cli.exe"), "-c", "dev=%s;adr=127" % tcp,
                            "--watch", "--format", "text", "--color", "never"], stdout=out,
                           stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.getsize(watch_out) > 0, "quilvex-cli --watch to print a page")
    result = s.wine(quiet, timeout=120)
    check(result.returncode == 2, "the quiet uninstall while quilvex-cli.exe ran: exit %d" % result.returncode)
    untouched("the quiet uninstall while quilvex-cli.exe ran")
    result = s.wine([setup, "/S"], timeout=120)
    check(result.returncode == 2, "setup /S while quilvex-cli.exe ran: exit %d" % result.returncode)
    untouched("setup /S while quilvex-cli.exe ran")
    os.killpg(watching.pid, signal.SIGTERM)
    watching.wait(20)
    s.children.remove(watching)
    s.run(["wineserver", "-w"], timeout=120)  # the CLI's Windows process is gone, and its mark with it
    log("quiet uninstall and setup /S while quilvex-cli.exe runs: refused, exit 2, nothing removed: ok")

    # With nothing running the quiet command removes everything and says so; the uninstaller's own file and the
    # folder go a moment after it ended, removed by a copy of it.
    result = s.wine(quiet, timeout=120)
    check(result.returncode == 0, "the quiet uninstall: exit %d" % result.returncode)
    for f in installed:
        if not f.endswith("uninstall.exe"):
            check(not os.path.exists(f), "the quiet uninstall ended with %s still there" % f)
    check(s.wine(["reg", "query", key]).returncode != 0, "the uninstall entry stayed")
    wait_for(lambda: not os.path.exists(folder), "the uninstaller's copy to remove " + folder)
    log("quiet uninstall in place: exit 0, everything gone, the folder too: ok")

    # The plain form hands the work to a copy of itself and returns at once: it cannot report.
    result = s.wine([setup, "/S"], timeout=120)
    check(result.returncode == 0 and os.path.isfile(os.path.join(folder, "quilvex.exe")), "setup /S again")
    result = s.wine([os.path.join(folder, "uninstall.exe"), "/S"], timeout=120)
    check(result.returncode == 0, "uninstall /S: exit %d" % result.returncode)
    wait_for(lambda: not os.path.exists(folder), "the uninstaller to remove " + folder)
    check(not os.path.exists(shortcut), "the Start-menu shortcut stayed")
    query = s.wine(["reg", "query", key])
    check(query.returncode != 0, "the uninstall entry stayed")
    log("uninstall /S: folder, shortcut and entry gone: ok")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-windows", default=os.path.join(ROOT, "build-windows"))
    parser.add_argument("--device", default=os.path.join(ROOT, "build", "device", "quilvex-device"))
    parser.add_argument("--linux-cli", default=os.path.join(ROOT, "build", "cli", "quilvex-cli"))
    parser.add_argument("--screenshots", help="keep the window's screenshots here")
    parser.add_argument("--no-font-replacement", action="store_true",
                        help="leave Courier New unmapped (shows what the geometry check catches)")
    parser.add_argument("--only", choices=["pe", "cli", "window", "installer"], action="append")
    args = parser.parse_args()

    build = os.path.abspath(args.build_windows)
    version = re.search(r"project\(Quilvex VERSION ([0-9.]+)", read_file(os.path.join(ROOT, "CMakeLists.txt"))
                        .decode()).group(1)
    quilvex = os.path.join(build, "quilvex.exe")
    cli = os.path.join(build, "quilvex-cli.exe")
    setup = os.path.join(build, "quilvex-%s-setup.exe" % version)
    for f in (quilvex, cli, setup, args.device, args.linux_cli):
        if not os.path.exists(f):
            print("windows-test: %s missing (scripts/windows, and the Linux build)" % f, file=sys.stderr)
            return 1
    only = set(args.only or ["pe", "cli", "window", "installer"])

    s = Session(build, os.path.abspath(args.device), args.screenshots, not args.no_font_replacement)
    started = time.monotonic()
    try:
        if "pe" in only:
            pe_checks(s, quilvex, cli, setup)
        s.start_display()
        s.init_prefix()
        log("Wine prefix ready after %.1f s" % (time.monotonic() - started))
        if "cli" in only:
            cli_checks(s, cli, os.path.abspath(args.linux_cli))
        if "window" in only:
            if "cli" not in only:
                _, pty, _ = s.start_device("--serial", "--quiet")
                s.map_ports({"COM1": pty})
            window_checks(s, quilvex, "C.UTF-8")
            window_checks(s, quilvex, "ru_RU.UTF-8")
            usage_box_check(s, quilvex)
            help_dialog_check(s, quilvex)
        if "installer" in only:
            installer_checks(s, setup, quilvex, cli)
    except Failure as e:
        print("windows-test: FAIL: %s" % e, file=sys.stderr, flush=True)
        print("windows: %d passed, 1 failed" % checked, flush=True)
        return 1
    finally:
        s.close()
    log("all passed in %.0f s" % (time.monotonic() - started))
    print("windows: %d passed, 0 failed" % checked, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
