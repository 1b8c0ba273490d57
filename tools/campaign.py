#!/usr/bin/env python3
"""Reliability campaign: runs the real vexaback program on real trees while it is killed,
its destination fills up, its reads and writes fail, and its sources and destinations
are hostile; checks every archive with Python's zipfile, bsdtar and 7z, and prints a
table per kind of trial. Exit status 1 when any violation was found.

    tools/campaign.py --slice        a few trials of each kind (the test suite runs this)
    tools/campaign.py                the full campaign
"""
import argparse
import collections
import hashlib
import os
import pty
import random
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
METHODS = {"full": 0, "update": 1, "differential": 2, "copy-only": 1}
TEMP_NAME = re.compile(rb"^(_Z[A-Za-z]\d{5}|\.vexaback-\d+-\d+-\d+)$")
# The lock and owner records a run keeps at its tree's top: no backed-up files.
RECORD_NAMES = (b"$backup.lck", b"$backup.own", b"$backup.lck.old")
RUN_TIMEOUT = 120


class Kind:
    """Figures of one kind of trial."""

    def __init__(self, name):
        self.name = name
        self.trials = 0
        self.damaged = 0
        self.completed = 0
        self.logged = 0
        self.exit_codes = collections.Counter()
        self.violations = []
        self.skipped = ""

    def violation(self, trial, text):
        self.violations.append(f"{trial}: {text}")
        print(f"  {self.name}: {trial}: {text}", flush=True)  # a long campaign shows its findings at once


class Readers:
    """The three independent readers; archives already found sound are not read again."""

    def __init__(self):
        self.sound = set()

    def check(self, path):
        """Returns None when every reader accepts the archive, else what failed."""
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).digest()
        if digest in self.sound:
            return None
        try:
            with zipfile.ZipFile(os.fsdecode(path)) as z:
                bad = z.testzip()
            if bad is not None:
                return f"zipfile: bad entry {bad!r}"
        except Exception as error:  # any reader failure counts as damage
            return f"zipfile: {error}"
        for command in (["bsdtar", "-xOf", path], ["7z", "t", "-bd", "-p", path]):
            done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
            if done.returncode != 0:
                return f"{command[0]}: {done.stderr.decode(errors='replace').strip()[:200]}"
        self.sound.add(digest)
        return None


def archive_entries(path):
    """Name (bytes) -> ("file", data) or ("link", target) of every entry of an archive."""
    entries = {}
    with zipfile.ZipFile(os.fsdecode(path)) as z:
        for info in z.infolist():
            if not info.is_dir():
                raw = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
                link = info.create_system == 3 and stat.S_ISLNK(info.external_attr >> 16)
                entries[raw] = ("link" if link else "file", z.read(info))
    return entries


def archive_contents(path):
    """Name -> data of every file entry, or link target of every link entry."""
    return {name: data for name, (_, data) in archive_entries(path).items()}


def source_files(directory):
    """Name -> data of the regular files and link targets directly in a source directory."""
    found = {}
    for entry in os.scandir(os.fsencode(directory)):
        if entry.is_symlink():
            found[entry.name] = os.readlink(entry.path)
        elif entry.is_file(follow_symlinks=False):
            with open(entry.path, "rb") as f:
                found[entry.name] = f.read()
    return found


def source_dirs(root):
    root = os.fsencode(root)
    for directory, dirs, _ in os.walk(root):
        dirs.sort()
        yield os.path.relpath(directory, root)


def snapshot(root):
    """Everything a run must leave as it was: bytes, time, mode, extended attributes."""
    state = {}
    root = os.fsencode(root)
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(directory, name)
            st = os.lstat(path)
            item = [st.st_mode, st.st_mtime_ns]
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    item.append(hashlib.sha256(f.read()).hexdigest())
            elif stat.S_ISLNK(st.st_mode):
                item.append(os.readlink(path))
            if not stat.S_ISLNK(st.st_mode):
                try:
                    item.append(sorted((a, os.getxattr(path, a)) for a in os.listxattr(path)))
                except OSError:
                    pass
            state[os.path.relpath(path, root)] = item
    return state


def moved_from(tree, path):
    """For a file of an earlier generation of tree (tree.<date>/...), its path in the tree
    it was moved from; None for any other file."""
    if path.startswith(tree + b".") and b"/" in path[len(tree):]:
        return os.path.join(tree, path[len(tree):].split(b"/", 1)[1])
    return None


def digests(root):
    """Path -> sha256 of every regular file under root."""
    found = {}
    for directory, _, files in os.walk(os.fsencode(root)):
        for name in files:
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    found[path] = hashlib.sha256(f.read()).digest()
    return found


def write_data(path, rng, size):
    text = b"".join(rng.choice([b"backup ", b"archive ", b"line\n", b"drive ", b"%d " % rng.randrange(1000)])
                    for _ in range(size // 6 + 1))[:size]
    data = text if rng.random() < 0.7 else rng.randbytes(size)
    with open(path, "wb") as f:
        f.write(data)


def make_tree(root, files, rng, per_dir=40):
    """A tree of small text and binary files; no name the default exclude lists skip."""
    names = []
    dirs = [b""]
    for i in range(files):
        if i % per_dir == 0 and i:
            parent = rng.choice(dirs)
            new = os.path.join(parent, b"d%04d" % len(dirs))
            os.makedirs(os.path.join(root, new))
            dirs.append(new)
        name = os.path.join(dirs[-1] if rng.random() < 0.7 else rng.choice(dirs), b"f%05d.%s" % (i, rng.choice([b"txt", b"bin", b"dat"])))
        size = rng.choice([0, 1, 100, 1000, 4000, 9000, 30000]) if rng.random() < 0.97 else 200000
        write_data(os.path.join(root, name), rng, size)
        names.append(name)
    return names


def change_tree(root, names, rng, share=0.1):
    """Rewrites a share of the files and adds a few new ones."""
    for name in rng.sample(names, max(1, int(len(names) * share))):
        write_data(os.path.join(root, name), rng, rng.choice([10, 500, 5000, 20000]))
    for _ in range(max(1, len(names) // 50)):
        parent = os.path.dirname(rng.choice(names))
        name = os.path.join(parent, b"n%06d.txt" % rng.randrange(10**6))
        if name not in names:
            write_data(os.path.join(root, name), rng, rng.choice([0, 50, 3000]))
            names.append(name)


class BackupView:
    """What a backup holds, seen as a restored tree, as copies or through its archives."""

    def __init__(self, backup, how):
        self.root = backup
        self.how = how
        self.contents = {}

    def has_directory(self, rel):
        return os.path.isdir(os.path.normpath(os.path.join(self.root, rel)))

    def entry(self, rel):
        """("file", bytes) or ("link", target) for a file or link the backup holds, else None."""
        if self.how == "archives":
            directory = os.path.normpath(os.path.join(self.root, os.path.dirname(rel)))
            if directory not in self.contents:
                archive = os.path.join(directory, b"$backup.zip")
                self.contents[directory] = archive_entries(archive) if os.path.isfile(archive) else {}
            return self.contents[directory].get(os.path.basename(rel))
        path = os.path.join(self.root, rel)
        if os.path.islink(path):
            return ("link", os.readlink(path))
        if os.path.isfile(path):
            with open(path, "rb") as f:
                return ("file", f.read())
        return None


class Sandbox:
    """One trial's world: source, destination, the program's settings folder, its runs."""

    def __init__(self, campaign, name):
        self.campaign = campaign
        self.dir = tempfile.mkdtemp(prefix=f"vexacampaign-{name}-", dir=campaign.workdir)
        self.src = os.path.join(self.dir, "src")
        self.dst = os.path.join(self.dir, "dst")
        self.config = os.path.join(self.dir, "config")
        os.makedirs(self.src)
        os.makedirs(self.dst)
        os.makedirs(os.path.join(self.config, "vexaback"))
        self.log = os.path.join(self.config, "vexaback", "vexaback.LOG")
        self.mounts = []
        self.command_override = None  # another command than a backup run, when set

    @property
    def backup(self):
        return os.path.join(self.dst, "BAK_S")

    @property
    def command(self):
        return self.command_override or [self.campaign.program, "--console", "--yes", "/SAGERUN:0"]

    def settings(self, mode, drive_type="", extra=""):
        copy_only = 1 if mode == "copy-only" else 0
        with open(os.path.join(self.config, "vexaback", "vexaback.INI"), "w") as f:
            f.write(f"[Backup]\nAutoStartDelay=0\nBackupMethod={METHODS[mode]}\nMaxCounter=365\nCounter=300\n"
                    f"ClearArchiveAttr=0\nList0=Backup: S: --> T:,\n"
                    f"[Options]\nCloseProgressDialog=1\n{extra}"
                    f"[Zip]\nCopyFilesOnly={copy_only}\nCompressionLevel={self.campaign.rng.choice([1, 6, 9])}\n"
                    f"[Drives]\nS={self.src}\nT={self.dst}{drive_type}\n")

    def environment(self, fault=None):
        env = dict(os.environ)
        env.update(XDG_CONFIG_HOME=self.config, HOME=self.dir, LC_ALL="C.UTF-8")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "abort_on_error=1") + ":verify_asan_link_order=0"
        if fault:
            env.update(fault)
            env["LD_PRELOAD"] = self.campaign.shim
        return env

    def start(self, fault=None):
        self.out = open(os.path.join(self.dir, "console.out"), "wb")
        return subprocess.Popen(self.command, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=self.out,
                                stderr=subprocess.STDOUT, env=self.environment(fault), start_new_session=True)

    def run_killed_after(self, delay, kind, trial, fault=None):
        """Starts a run and kills it after delay seconds unless it ended first: its code and
        how long it took."""
        started = time.monotonic()
        process = self.start(fault)
        try:
            process.wait(timeout=delay)
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGKILL)
        code = self.finish(process, kind, trial)
        return code, time.monotonic() - started

    def finish(self, process, kind, trial):
        """Waits for a run; a hang is a violation (the run is then killed)."""
        try:
            code = process.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            kind.violation(trial, f"run hung (killed after {RUN_TIMEOUT} s)")
            code = -9
        self.out.close()
        if code < 0 and code != -9:
            kind.violation(trial, f"run died of signal {-code}: {self.console()[-400:]!r}")
        if code == 0 or code == 1:
            kind.completed += 1
        kind.exit_codes[code] += 1
        return code

    def run(self, kind, trial, fault=None):
        return self.finish(self.start(fault), kind, trial)

    def console(self):
        with open(os.path.join(self.dir, "console.out"), "rb") as f:
            return f.read().decode(errors="replace")

    def log_text(self):
        try:
            with open(self.log, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def mount_tmpfs(self, size):
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", self.dst], check=True)
        self.mounts.append(self.dst)

    def close(self):
        for mount in reversed(self.mounts):
            subprocess.run(["umount", "-l", mount], check=False)
        if not self.campaign.keep:
            subprocess.run(["chmod", "-R", "u+rwx", self.dir], check=False, stderr=subprocess.DEVNULL)
            shutil.rmtree(self.dir, ignore_errors=True)


class Campaign:
    def __init__(self, args):
        self.args = args
        self.program = os.path.abspath(args.vexaback)
        self.shim = os.path.abspath(args.shim) if args.shim else ""
        self.rng = random.Random(args.seed)
        self.keep = args.keep
        self.workdir = args.workdir or tempfile.gettempdir()
        self.readers = Readers()
        self.kinds = []
        self.can_mount = os.geteuid() == 0 and self.try_mount()

    def try_mount(self):
        probe = tempfile.mkdtemp(prefix="vexacampaign-mount-", dir=self.workdir)
        try:
            ok = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe],
                                stderr=subprocess.DEVNULL).returncode == 0
            if ok:
                subprocess.run(["umount", probe], check=False)
            return ok
        finally:
            os.rmdir(probe)

    def new_kind(self, name):
        kind = Kind(name)
        self.kinds.append(kind)
        return kind

    # --- checks shared by the kinds ---

    def archives(self, root):
        for directory, dirs, files in os.walk(os.fsencode(root)):
            dirs.sort()
            for name in files:
                path = os.path.join(directory, name)
                if name == b"$backup.zip" and not os.path.islink(path):
                    yield path

    def check_archives(self, kind, trial, root):
        """Every archive under root passes the three readers; returns how many did not."""
        bad = 0
        for path in self.archives(root):
            failure = self.readers.check(path)
            if failure:
                bad += 1
                kind.violation(trial, f"damaged archive {os.fsdecode(path)}: {failure}")
        kind.damaged += bad
        return bad

    def check_no_temporaries(self, kind, trial, root, copy_only=False):
        """A copy-only run keeps "_Z" names (a source file may bear one): an archive run
        cut before it left them, and the next archive run removes them."""
        for directory, _, files in os.walk(os.fsencode(root)):
            for name in files:
                if TEMP_NAME.match(name) and not (copy_only and name.startswith(b"_Z")):
                    kind.violation(trial, f"temporary file left: {os.fsdecode(os.path.join(directory, name))}")

    def check_equal(self, kind, trial, box, mode, subset=False):
        """The destination holds every source file of every directory, byte for byte."""
        for rel in source_dirs(box.src):
            expected = source_files(os.path.join(box.src.encode(), rel))
            target = os.path.normpath(os.path.join(box.backup.encode(), rel))
            if mode == "copy-only":
                got = source_files(target) if os.path.isdir(target) else {}
                got = {k: v for k, v in got.items() if k not in (b"$backup.dir", b"$backup.zip") + RECORD_NAMES}
                # A copy-only run keeps the "_Z" names an archive run cut short left (see check_no_temporaries).
                got = {k: v for k, v in got.items() if k in expected or not (TEMP_NAME.match(k) and k.startswith(b"_Z"))}
            else:
                zip_path = os.path.join(target, b"$backup.zip")
                try:
                    got = archive_contents(zip_path) if os.path.isfile(zip_path) else {}
                except Exception:  # damaged: check_archives names it; here it holds nothing
                    got = {}
            if subset:
                wrong = [n for n in got if expected.get(n) != got[n]]
            else:
                wrong = sorted(set(n for n in expected if expected[n] != got.get(n)) | set(got) - set(expected))
            if wrong:
                kind.violation(trial, f"{os.fsdecode(target)} differs from the source: {wrong[:3]}")
                return False
        return True

    # --- kinds ---

    def kill_trials(self):
        kind = self.new_kind("kill -9")
        box = Sandbox(self, "kill")
        try:
            names = make_tree(os.fsencode(box.src), self.args.files, self.rng)
            box.settings("full")
            started = time.monotonic()
            if box.run(kind, "setup") != 0:
                kind.violation("setup", f"first full run failed: {box.console()[-400:]}")
                return
            duration = {"full": time.monotonic() - started}
            modes = ["full", "update", "differential", "copy-only"]
            for trial in range(self.args.kill_trials):
                kind.trials += 1
                if trial % 20 == 19:
                    print(f"  kill: {trial + 1}/{self.args.kill_trials}, {len(kind.violations)} violations", flush=True)
                mode = modes[trial % len(modes)]
                name = f"{mode} #{trial}"
                if mode == "copy-only" or (trial // len(modes)) % 2 == 0:
                    change_tree(os.fsencode(box.src), names, self.rng)
                before = digests(box.dst)
                box.settings(mode)
                delay = self.rng.uniform(0.0, duration.get(mode, duration["full"]) * 1.2)
                code, took = box.run_killed_after(delay, kind, name)
                if code in (0, 1):
                    duration[mode] = took
                self.check_old_or_new(kind, name, box, mode, before)
                box.settings(mode)
                code = box.run(kind, name + " (next run)")
                if code != 0:
                    kind.violation(name, f"next run ended with {code}: {box.console()[-300:]!r}")
                self.check_archives(kind, name, box.dst)
                self.check_no_temporaries(kind, name, box.dst)
                self.check_equal(kind, name, box, mode, subset=mode == "differential")
        finally:
            box.close()

    def check_old_or_new(self, kind, trial, box, mode, before, spared=()):
        """After a kill every archive (or copy) is the old one or one equal to the source;
        files in spared (source paths) may hold anything readable or be missing."""
        self.check_archives(kind, trial, box.dst)
        tree = box.backup.encode()
        for path, digest in digests(box.dst).items():
            name = os.path.basename(path)
            if TEMP_NAME.match(name) or name == b"$backup.dir" or name in RECORD_NAMES or before.get(path) == digest or \
                    mode == "copy-only" and name == b"$backup.zip":
                continue
            moved = moved_from(tree, path)
            if moved is not None:
                if before.get(moved) != digest:
                    kind.violation(trial, f"{os.fsdecode(path)} differs from the tree it was moved from")
                continue
            rel = os.path.relpath(os.path.dirname(path), box.backup.encode())
            directory = os.path.normpath(os.path.join(box.src.encode(), rel))
            expected = source_files(directory)
            for path_spared in spared:
                if os.path.dirname(path_spared) == directory:
                    expected.pop(os.path.basename(path_spared), None)
            if mode == "copy-only":
                if name not in expected:
                    continue
                with open(path, "rb") as f:
                    if expected.get(name) != f.read():
                        kind.violation(trial, f"copy {os.fsdecode(path)} is neither old nor new")
            elif name == b"$backup.zip":
                got = {n: d for n, d in archive_contents(path).items()
                       if os.path.join(directory, n) not in spared}
                wrong = [n for n in got if expected.get(n) != got[n]]
                if mode != "differential" and set(got) != set(expected) or wrong:
                    kind.violation(trial, f"archive {os.fsdecode(path)} is neither old nor new")

    def tmpfs_trials(self):
        kind = self.new_kind("full tmpfs")
        if not self.can_mount:
            kind.skipped = "needs root and the right to mount tmpfs"
            return
        sizes = self.args.tmpfs_sizes
        for trial, size in enumerate(sizes):
            drive = ["", ";removable"][trial % 2] if not self.args.slice else ""
            kind.trials += 1
            name = f"{size // 1024} KiB{drive}"
            box = Sandbox(self, "tmpfs")
            try:
                make_tree(os.fsencode(box.src), self.args.tmpfs_files, self.rng, per_dir=15)
                for path in list(digests(box.src))[::7]:
                    os.setxattr(path, b"user.campaign", b"kept")
                box.mount_tmpfs(size)
                box.settings("full", drive)
                before = snapshot(box.src)
                code = box.run(kind, name)
                log = box.log_text()
                if snapshot(box.src) != before:
                    kind.violation(name, "the source changed")
                self.check_archives(kind, name, box.dst)
                if code == 0:
                    self.check_equal(kind, name, box, "full")
                    continue
                if b"destination full" in log:
                    kind.logged += 1
                else:
                    kind.violation(name, f"exit {code} without 'destination full' in the log")
                self.check_equal(kind, name, box, "full", subset=True)
            finally:
                box.close()
        if not self.args.slice:
            self.disk_change_trial(kind)

    def disk_change_trial(self, kind):
        """A removable destination fills up; a fresh medium is mounted and the run goes on."""
        kind.trials += 1
        name = "disk change"
        box = Sandbox(self, "change")
        try:
            make_tree(os.fsencode(box.src), 300, self.rng, per_dir=15)
            box.mount_tmpfs(256 * 1024)
            box.settings("full", ";removable")
            master, slave = pty.openpty()
            box.out = open(os.path.join(box.dir, "console.out"), "wb")
            process = subprocess.Popen(box.command, cwd=box.dir, stdin=slave, stdout=slave, stderr=slave,
                                       env=box.environment(), start_new_session=True)
            os.close(slave)
            seen = b""
            changes = 0
            deadline = time.monotonic() + RUN_TIMEOUT
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 1.0)
                if not ready:
                    if process.poll() is not None:
                        break
                    continue
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                seen += chunk
                box.out.write(chunk)
                if b"Answer yes or no: " in seen:
                    seen = b""
                    os.write(master, b"yes\n")
                elif b"when the new medium is in, or abort: " in seen:
                    seen = b""
                    changes += 1
                    box.mount_tmpfs(64 * 1024 * 1024)
                    os.write(master, b"ok\n")
            os.close(master)
            code = box.finish(process, kind, name)
            if changes == 0:
                kind.violation(name, "no disk change was asked for")
            elif code not in (0, 1) or b"Completed !" not in seen + open(box.out.name, "rb").read():
                kind.violation(name, f"run ended with {code} after {changes} medium change(s)")
            elif b"destination full" in box.log_text():
                kind.logged += 1
            media = []
            while box.mounts:
                self.check_archives(kind, name, box.dst)
                media.append({rel: archive_contents(os.path.join(box.dst.encode(), rel))
                              for rel in (os.path.relpath(p, box.dst.encode()) for p in self.archives(box.dst))})
                subprocess.run(["umount", box.mounts.pop()], check=True)
            for rel in source_dirs(box.src):
                expected = source_files(os.path.join(box.src.encode(), rel))
                zip_rel = os.path.normpath(os.path.join(b"BAK_S", rel, b"$backup.zip"))
                if expected and not any(medium.get(zip_rel) == expected for medium in media):
                    kind.violation(name, f"{os.fsdecode(rel)} is on no medium as it is in the source")
        finally:
            box.close()

    def fault_trials(self):
        kind = self.new_kind("I/O errors")
        if not self.shim:
            kind.skipped = "no fault shim given (--shim)"
            return
        plans = [("read", "src", "update"), ("write", "dst", "full"), ("read", "dst", "update"), ("write", "dst", "copy-only")]
        for trial in range(self.args.fault_trials):
            op, where, mode = plans[trial % len(plans)]
            box = Sandbox(self, "fault")
            try:
                names = make_tree(os.fsencode(box.src), self.args.fault_files, self.rng, per_dir=10)
                box.settings("full")
                box.run(kind, "setup")
                change_tree(os.fsencode(box.src), names, self.rng, share=0.5)
                report = os.path.join(box.dir, "faults")
                match = box.src if where == "src" else box.dst
                box.settings(mode)
                subprocess.run(["cp", "-a", box.dst, box.dst + ".copy"], check=True)
                box.run(kind, "count", {"FAULTSHIM_OP": op, "FAULTSHIM_NTH": "0", "FAULTSHIM_MATCH": match,
                                        "FAULTSHIM_REPORT": report})
                total = max([int(line.split()[2]) for line in open(report) if line.startswith("count")] or [0])
                shutil.rmtree(box.dst)
                os.rename(box.dst + ".copy", box.dst)
                if total == 0:
                    continue
                kind.trials += 1
                nth = self.rng.randint(1, total)
                name = f"{op} #{nth}/{total} in {where}, {mode}"
                os.remove(report)
                before = digests(box.dst)
                box.settings(mode)
                code = box.run(kind, name, {"FAULTSHIM_OP": op, "FAULTSHIM_NTH": str(nth), "FAULTSHIM_MATCH": match,
                                            "FAULTSHIM_REPORT": report})
                failed = [line.split(None, 3)[3].strip() for line in open(report) if line.startswith("fail")]
                log = box.log_text()
                if failed:
                    if code == 0:
                        kind.violation(name, f"exit 0 after a failed {op} of {failed[0]}")
                    failed_name = os.path.basename(failed[0]).encode()
                    if (failed_name in RECORD_NAMES or TEMP_NAME.match(failed_name)) and code == 2 and \
                            "lock record" in box.console():
                        kind.logged += 1  # the run was refused before its log: the message says why
                    elif b"Error" not in log:
                        kind.violation(name, f"the failed {op} of {failed[0]} is not in the log")
                    elif where == "src" and os.path.basename(failed[0]).encode() not in log:
                        kind.violation(name, f"the log does not name {failed[0]}")
                    else:
                        kind.logged += 1
                spared = {os.fsencode(f) for f in failed if where == "src"}
                self.check_old_or_new(kind, name, box, mode, before, spared)
                box.settings(mode)
                if box.run(kind, name + " (next run)") != 0:
                    kind.violation(name, f"the run after the fault failed: {box.console()[-300:]!r}")
                self.check_archives(kind, name, box.dst)
                self.check_no_temporaries(kind, name, box.dst)
                self.check_equal(kind, name, box, mode)
            finally:
                box.close()

    def hostile_source_trials(self):
        kind = self.new_kind("hostile sources")
        for trial in range(self.args.hostile_trials):
            kind.trials += 1
            name = f"tree #{trial}"
            box = Sandbox(self, "names")
            grower = None
            try:
                src = os.fsencode(box.src)
                self.hostile_tree(src, self.args.many if trial == 0 else 50)
                stop = threading.Event()
                grower = threading.Thread(target=self.grow, args=(os.path.join(src, b"growing.log"), stop))
                grower.start()
                box.settings(["full", "update", "copy-only"][trial % 3])
                code = box.run(kind, name)
                stop.set()
                grower.join()
                if code not in (0, 1):
                    kind.violation(name, f"run ended with {code}: {box.console()[-300:]!r}")
                self.check_archives(kind, name, box.dst)
                missing = self.compare_restore(kind, name, box, trial % 3 == 2, trial == 0 and self.args.many > 20000)
                log = box.log_text()
                unnamed = [m for m in missing if not self.named_in_log(m, log)]
                if unnamed:
                    kind.violation(name, f"not backed up and not in the log: {unnamed[:5]}")
                elif missing:
                    kind.logged += 1
            finally:
                if grower and grower.is_alive():
                    stop.set()
                    grower.join()
                box.close()

    @staticmethod
    def named_in_log(rel, log):
        """The log names the entry or a directory above it (control characters escaped)."""
        parts = rel.split(b"/")
        return any(p in log or p.replace(b"\n", b"\\n").replace(b"\t", b"\\t") in log for p in parts)

    @staticmethod
    def grow(path, stop):
        with open(path, "ab") as f:
            while not stop.is_set():
                f.write(b"another line of a growing file\n" * 50)
                f.flush()
                time.sleep(0.001)

    def hostile_tree(self, src, many):
        """Odd names and file types."""
        odd = [b"bad\xff\xfename.txt", b"new\nline.txt", b"back\\slash.txt", b"co:lon.txt", b"Case.txt", b"case.txt",
               b"tab\there.txt", b" lead blank.txt", b"trail dot.", b"\xc3\xa9t\xc3\xa9.txt", b"-dash.txt", b"*star?.txt"]
        for n in odd:
            with open(os.path.join(src, n), "wb") as f:
                f.write(n * 10)
        os.makedirs(os.path.join(src, b"dir\xffodd", b"back\\dir"))
        with open(os.path.join(src, b"dir\xffodd", b"back\\dir", b"inner.txt"), "wb") as f:
            f.write(b"under a directory that cannot be archived")
        deep = src
        while len(deep) - len(src) < 1100:
            deep = os.path.join(deep, b"L" * 200)
        os.makedirs(deep)
        with open(os.path.join(deep, b"deep.txt"), "wb") as f:
            f.write(b"a file more than 1000 bytes down")
        crowd = os.path.join(src, b"crowd")
        os.makedirs(crowd)
        for i in range(many):
            with open(os.path.join(crowd, b"c%06d" % i), "wb") as f:
                f.write(b"%d" % i)
        os.mkfifo(os.path.join(src, b"fifo"))
        os.mknod(os.path.join(src, b"socket"), stat.S_IFSOCK | 0o600)
        os.symlink(b"Case.txt", os.path.join(src, b"link-file"))
        os.symlink(b"crowd", os.path.join(src, b"link-dir"))
        os.symlink(b"link-self", os.path.join(src, b"link-self"))
        os.symlink(b"nowhere", os.path.join(src, b"link-dangling"))
        os.symlink(b"/etc", os.path.join(src, b"link-outside"))
        with open(os.path.join(src, b"rewritten.txt"), "wb") as f:
            f.write(b"x" * 100000)

    def compare_restore(self, kind, trial, box, copy_only, large):
        """Restores the backup (takes the copies; reads large trees' archives with zipfile,
        as restoring them takes long) and returns the source names not in it."""
        view = BackupView(box.backup.encode(), "copies" if copy_only else "archives" if large else "restored")
        if view.how == "restored":
            view.root = os.path.join(box.dir, "restored").encode()
            try:
                done = subprocess.run([self.program, "--restore", box.backup, view.root], capture_output=True,
                                      env=box.environment(), timeout=RUN_TIMEOUT * 5)
                if done.returncode not in (0, 1):
                    kind.violation(trial, f"restore ended with {done.returncode}: {done.stderr[-300:]!r}")
            except subprocess.TimeoutExpired:
                kind.violation(trial, f"restore hung (killed after {RUN_TIMEOUT * 5} s)")
        missing = []
        src = box.src.encode()
        for directory, dirs, files in os.walk(src):
            for name in dirs + files:
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, src)
                st = os.lstat(path)
                if stat.S_ISDIR(st.st_mode):
                    if not view.has_directory(rel) and view.has_directory(os.path.dirname(rel)):
                        missing.append(rel)
                    continue
                got = view.entry(rel)
                if got is None:
                    if view.has_directory(os.path.dirname(rel)) and not (copy_only and stat.S_ISLNK(st.st_mode)):
                        missing.append(rel)
                elif stat.S_ISLNK(st.st_mode):
                    if got != ("link", os.readlink(path)) and not copy_only:
                        kind.violation(trial, f"link {rel!r} restored wrong")
                elif stat.S_ISREG(st.st_mode) and name != b"growing.log":
                    with open(path, "rb") as f:
                        if got != ("file", f.read()):
                            kind.violation(trial, f"{rel!r} restored with other bytes")
        return missing

    def hostile_destination_trials(self):
        kind = self.new_kind("hostile destinations")
        plants = ["link to a directory outside", "link as archive", "link as list file", "file as directory",
                  "directory as archive", "damaged archive", "truncated archive", "link as destination root",
                  "link named like a temporary archive", "read-only directory"]
        if self.args.slice:
            plants = plants[0:2] + plants[3:4] + plants[5:6] + plants[9:]
        for trial, plant in enumerate(plants):
            for mode in ["update", "full"] if not self.args.slice or trial == 0 else ["update"]:
                kind.trials += 1
                name = f"{plant}, {mode}"
                box = Sandbox(self, "dest")
                try:
                    self.hostile_destination(kind, name, box, plant, mode)
                finally:
                    box.close()

    def hostile_destination(self, kind, name, box, plant, mode):
        names = make_tree(os.fsencode(box.src), 60, self.rng, per_dir=20)
        box.settings("full")
        box.run(kind, "setup")
        outside = os.path.join(box.dir, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "precious.txt"), "w") as f:
            f.write("must never be touched\n")
        os.symlink("precious.txt", os.path.join(outside, "link"))
        target_dir = os.path.join(box.backup, "d0001")
        archive = os.path.join(target_dir, "$backup.zip")
        precious = os.path.join(outside, "precious.txt")
        if plant == "link to a directory outside":
            shutil.rmtree(target_dir)
            os.symlink(outside, target_dir)
        elif plant == "link as archive":
            os.remove(archive)
            os.symlink(precious, archive)
        elif plant == "link as list file":
            os.remove(os.path.join(target_dir, "$backup.dir"))
            os.symlink(precious, os.path.join(target_dir, "$backup.dir"))
        elif plant == "file as directory":
            shutil.rmtree(target_dir)
            with open(target_dir, "w") as f:
                f.write("a file")
        elif plant == "directory as archive":
            os.remove(archive)
            os.makedirs(os.path.join(archive, "inside"))
        elif plant == "damaged archive":
            with open(archive, "r+b") as f:
                f.seek(30)
                f.write(os.urandom(200))
                f.seek(-22, os.SEEK_END)
                f.write(b"\0" * 22)
        elif plant == "truncated archive":
            os.truncate(archive, os.path.getsize(archive) // 2)
        elif plant == "link as destination root":
            shutil.rmtree(box.backup)
            os.symlink(outside, box.backup)
        elif plant == "link named like a temporary archive":
            os.symlink(precious, os.path.join(target_dir, "_ZA12345"))
        elif plant == "read-only directory":
            if not self.can_mount:
                kind.trials -= 1
                return
            subprocess.run(["mount", "--bind", target_dir, target_dir], check=True)
            box.mounts.append(target_dir)
            subprocess.run(["mount", "-o", "remount,bind,ro", target_dir], check=True)
        change_tree(os.fsencode(box.src), names, self.rng, share=0.5)
        before = snapshot(outside)
        box.settings(mode)
        code = box.run(kind, name)
        log = box.log_text()
        if snapshot(outside) != before:
            kind.violation(name, "something outside the destination tree changed")
        self.check_archives(kind, name, box.dst)
        expect_error = mode == "update" or plant in ("read-only directory",)
        if plant == "link named like a temporary archive":
            expect_error = False
        if expect_error:
            if code == 0:
                kind.violation(name, "exit 0")
            if b"Error" in log:
                kind.logged += 1
            else:
                kind.violation(name, "no Error line in the log")
        elif code != 0:
            kind.violation(name, f"exit {code}: {box.console()[-300:]!r}")

    # --- power cuts ---

    def power_cut_trials(self):
        """Runs onto a file system that loses what was never flushed, cut at a random moment;
        then the same trials with every flush disabled, which must find damage."""
        kinds = [self.new_kind("power cut"), self.new_kind("power cut, flushes off")]
        reason = self.power_cut_unavailable()
        if reason:
            for kind in kinds:
                kind.skipped = reason
            return
        for kind, flushes in zip(kinds, ("tell", "off")):
            PowerCutTrials(self, kind, flushes).run(self.args.power_trials)
        proof = kinds[1]
        if proof.trials and not proof.violations:
            proof.violations.append("no trial found damage: the simulated power cut loses nothing")
        elif proof.trials:
            proof.logged = len(proof.violations)  # damage found, as it must be
            proof.violations = []

    def power_cut_unavailable(self):
        if not self.args.powercutfs or not os.access(self.args.powercutfs, os.X_OK):
            return "powercutfs not built (needs libfuse3-dev)"
        if not self.shim:
            return "needs the fault injector (libfaultshim.so)"
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            return "needs root and /dev/fuse"
        probe = tempfile.mkdtemp(prefix="vexacampaign-fuse-", dir=self.workdir)
        try:
            for name in ("backing", "state", "mount"):
                os.makedirs(os.path.join(probe, name))
            done = subprocess.run([self.args.powercutfs, *(os.path.join(probe, n) for n in
                                   ("backing", "state", "image", "mount"))], stderr=subprocess.PIPE)
            if done.returncode != 0:
                return f"cannot mount a FUSE file system here: {done.stderr.decode(errors='replace').strip()[:200]}"
            subprocess.run(["umount", os.path.join(probe, "mount")], check=False)
            return ""
        finally:
            shutil.rmtree(probe, ignore_errors=True)

    # --- report ---

    def table(self):
        rows = [("kind", "trials", "damaged", "completed", "logged", "exit codes", "violations")]
        for k in self.kinds:
            codes = " ".join(f"{c}:{n}" for c, n in sorted(k.exit_codes.items())) or "-"
            rows.append((k.name, str(k.trials), str(k.damaged), str(k.completed), str(k.logged), codes,
                         str(len(k.violations)) if not k.skipped else "skipped"))
        widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
        lines = ["  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in rows]
        lines.insert(1, "-" * len(lines[0]))
        for k in self.kinds:
            if k.skipped:
                lines.append(f"{k.name}: skipped: {k.skipped}")
            for v in k.violations:
                lines.append(f"VIOLATION {k.name}: {v}")
        return "\n".join(lines)


class PowerCutTrials:
    """One tree backed up again and again onto the simulated file system, which holds the
    destination and the program's settings; after each cut the disk's image is checked,
    the next run goes onto it, and its result is the next trial's disk."""

    MODES = ["full", "update", "copy-only", "restore"]

    def __init__(self, campaign, kind, flushes):
        self.campaign = campaign
        self.kind = kind
        self.flushes = flushes
        self.box = Sandbox(campaign, "powercut")
        self.disk = os.path.join(self.box.dir, "disk")  # the mount point
        self.box.dst = os.path.join(self.disk, "dst")
        self.box.config = os.path.join(self.disk, "config")
        self.box.log = os.path.join(self.box.config, "vexaback", "vexaback.LOG")
        os.makedirs(os.path.join(self.box.config, "vexaback"))
        os.makedirs(self.box.dst)
        self.duration = {}

    def run(self, trials):
        box, kind, rng = self.box, self.kind, self.campaign.rng
        try:
            self.names = make_tree(os.fsencode(box.src), self.campaign.args.power_files, rng, per_dir=12)
            box.settings("full")
            if box.run(kind, "setup") != 0:
                kind.violation("setup", f"first full run failed: {box.console()[-400:]}")
                return
            for trial in range(trials):
                if trial % 20 == 19:
                    print(f"  power cut ({self.flushes}): {trial + 1}/{trials}, {len(kind.violations)} violations",
                          flush=True)
                self.trial(self.MODES[trial % len(self.MODES)], trial)
        finally:
            subprocess.run(["umount", "-l", self.disk], check=False, stderr=subprocess.DEVNULL)
            box.close()

    def settings_path(self):
        return os.path.join(self.box.config, "vexaback", "vexaback.INI")

    def trial(self, mode, number):
        box, kind, rng = self.box, self.kind, self.campaign.rng
        name = f"{mode} #{number}"
        kind.trials += 1
        if mode == "restore":
            self.restore_trial(name)
            return
        if mode != "full" or number % 2:
            change_tree(os.fsencode(box.src), self.names, rng)
        box.settings(mode)
        before = {os.path.relpath(p, os.fsencode(self.disk)): d for p, d in digests(self.disk).items()}
        with open(self.settings_path(), "rb") as f:
            settings_before = f.read()
        self.run_and_cut(mode, name)
        self.check_after_cut(name, mode, before, settings_before)
        box.settings(mode)
        code = box.run(kind, name + " (next run)")
        if code != 0:
            kind.violation(name, f"next run ended with {code}: {box.console()[-300:]!r}")
        self.campaign.check_archives(kind, name, box.dst)
        self.campaign.check_no_temporaries(kind, name, box.dst, copy_only=mode == "copy-only")
        self.campaign.check_equal(kind, name, box, mode)

    def run_and_cut(self, mode, name):
        """Runs the box's command on the simulated file system, kills it after a random
        delay and cuts the power; the disk is then what survived the cut."""
        box, kind, rng = self.box, self.kind, self.campaign.rng
        # The disk as it is now is durable: it becomes the simulated file system's backing.
        work = tempfile.mkdtemp(prefix="cut-", dir=box.dir)
        backing, state, image = (os.path.join(work, n) for n in ("backing", "state", "image"))
        os.rename(self.disk, backing)
        os.makedirs(self.disk)
        os.makedirs(state)
        subprocess.run([self.campaign.args.powercutfs, backing, state, image, self.disk], check=True)
        try:
            delay = rng.uniform(0.0, self.duration.get(mode, 3.0) * 1.1)
            code, took = box.run_killed_after(delay, kind, name, {"FAULTSHIM_SYNC": self.flushes})
            if code in (0, 1):
                self.duration[mode] = took
            os.setxattr(self.disk, "user.powercut.cut", str(rng.randrange(1 << 30)).encode())
        finally:
            subprocess.run(["umount", self.disk], check=True)
        os.rmdir(self.disk)
        os.rename(image, self.disk)
        shutil.rmtree(work, ignore_errors=True)

    def restore_trial(self, name):
        """A restore over files of the same names, cut at a random moment: each file is
        then its old data or the backup's, never empty or zeros; the next restore ends
        the job."""
        box, kind = self.box, self.kind
        target = os.path.join(self.disk, "restored")
        shutil.rmtree(target, ignore_errors=True)
        old, new = {}, {}
        src = os.fsencode(box.src)
        for directory, _, _ in os.walk(src):
            rel = os.path.relpath(directory, src)
            for file_name, data in source_files(directory).items():
                if os.path.islink(os.path.join(directory, file_name)):
                    continue
                path = os.path.normpath(os.path.join(os.fsencode(target), rel, file_name))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(b"old " + data)
                old[path], new[path] = b"old " + data, data
        command = [box.campaign.program, "--console", "--restore", "--overwrite", box.backup, target]
        box.command_override = command
        try:
            self.run_and_cut("restore", name)
            for path in old:
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except FileNotFoundError:
                    kind.violation(name, f"{os.fsdecode(path)} is gone after the cut")
                    continue
                if data not in (old[path], new[path]):
                    kind.violation(name, f"{os.fsdecode(path)} is neither the old file nor the restored one")
            if box.run(kind, name + " (next restore)") != 0:
                kind.violation(name, f"next restore failed: {box.console()[-300:]!r}")
            for path in old:
                with open(path, "rb") as f:
                    if f.read() != new[path]:
                        kind.violation(name, f"{os.fsdecode(path)} not restored by the next restore")
        finally:
            box.command_override = None

    def check_after_cut(self, name, mode, before, settings_before):
        """Every archive reads and is the old one or the new one; every list file and the
        settings file is whole."""
        box, kind = self.box, self.kind
        self.campaign.check_archives(kind, name, box.dst)
        try:
            with open(self.settings_path(), "rb") as f:
                settings = f.read()
        except FileNotFoundError:
            settings = b""
        if settings != settings_before and (b"\0" in settings or b"[Drives]" not in settings or
                                            not settings.rstrip().endswith(os.fsencode(box.dst))):
            kind.violation(name, f"settings file damaged: {settings[-80:]!r}")
        root = os.fsencode(self.disk)
        for path, digest in digests(box.dst).items():
            file_name = os.path.basename(path)
            if TEMP_NAME.match(file_name) or file_name in RECORD_NAMES or before.get(os.path.relpath(path, root)) == digest:
                continue
            moved = moved_from(box.backup.encode(), path)
            if moved is not None:
                if before.get(os.path.relpath(moved, root)) != digest:
                    kind.violation(name, f"{os.fsdecode(path)} differs from the tree it was moved from")
                continue
            rel = os.path.relpath(os.path.dirname(path), box.backup.encode())
            expected = source_files(os.path.normpath(os.path.join(box.src.encode(), rel)))
            if file_name == b"$backup.dir":
                with open(path, "rb") as f:
                    listed = f.read()
                # A list names each file of its directory; a damaged one is cut short or zeros.
                if b"\0" in listed or not all(n in listed for n in expected):
                    kind.violation(name, f"list file {os.fsdecode(path)} is neither old nor whole")
            elif mode == "copy-only":
                with open(path, "rb") as f:
                    if file_name in expected and expected[file_name] != f.read():
                        kind.violation(name, f"copy {os.fsdecode(path)} is neither old nor new")
            elif file_name == b"$backup.zip":
                try:
                    if archive_contents(path) != expected:
                        kind.violation(name, f"archive {os.fsdecode(path)} is neither old nor new")
                except Exception:
                    pass  # reported by the readers


def default_program():
    for build in ("build/asan", "build/release", "build/rel", "build"):
        path = os.path.join(ROOT, build, "src/main/vexaback")
        if os.access(path, os.X_OK):
            return path
    return "vexaback"


def default_shim(program):
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(program))), "tools/libfaultshim.so")
    return path if os.path.exists(path) else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--slice", action="store_true", help="a few trials of each kind (under a minute)")
    parser.add_argument("--vexaback", default=default_program(), help="the program to drive")
    parser.add_argument("--shim", help="the fault injector (libfaultshim.so); found beside the build by default")
    parser.add_argument("--seed", type=int, help="random seed (printed; the slice's is fixed)")
    parser.add_argument("--kinds", default="kill,tmpfs,fault,source,dest,power-cut", help="comma-separated kinds to run")
    parser.add_argument("--files", type=int, help="files in the kill -9 tree")
    parser.add_argument("--kill-trials", type=int, help="kill -9 trials")
    parser.add_argument("--many", type=int, help="files in one directory of the hostile tree")
    parser.add_argument("--powercutfs", help="the power-cut simulator; found beside the build by default")
    parser.add_argument("--power-trials", type=int, help="power-cut trials (as many again with flushes off)")
    parser.add_argument("--workdir", help="where the trial folders go (default: the temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the trial folders")
    args = parser.parse_args()
    if args.shim is None:
        args.shim = default_shim(args.vexaback)
    if args.powercutfs is None:
        args.powercutfs = os.path.join(os.path.dirname(args.shim), "powercutfs") if args.shim else ""
    full = not args.slice
    if args.seed is None:
        args.seed = int(time.time()) if full else 15
    args.files = args.files or (3000 if full else 80)
    args.kill_trials = args.kill_trials or (120 if full else 4)
    args.many = args.many or (100000 if full else 300)
    args.fault_trials = 24 if full else 4
    args.fault_files = 40 if full else 12
    args.hostile_trials = 6 if full else 1
    args.power_trials = args.power_trials or (210 if full else 4)
    args.power_files = 150 if full else 30
    args.tmpfs_files = 120 if full else 60
    args.tmpfs_sizes = ([k * 1024 for k in (16, 32, 64, 100, 160, 256, 400, 600, 900, 1400, 2000, 8192)]
                        if full else [48 * 1024, 8 * 1024 * 1024])
    print(f"campaign: {'slice' if args.slice else 'full'}, program {args.vexaback}, seed {args.seed}", flush=True)
    campaign = Campaign(args)
    kinds = {"kill": campaign.kill_trials, "tmpfs": campaign.tmpfs_trials, "fault": campaign.fault_trials,
             "source": campaign.hostile_source_trials, "dest": campaign.hostile_destination_trials,
             "power-cut": campaign.power_cut_trials}
    started = time.monotonic()
    for kind in args.kinds.split(","):
        begun = time.monotonic()
        kinds[kind]()
        print(f"  {kind}: {time.monotonic() - begun:.1f} s", flush=True)
    print(campaign.table())
    print(f"campaign: {time.monotonic() - started:.0f} s, seed {args.seed}")
    return 1 if any(k.violations for k in campaign.kinds) else 0


if __name__ == "__main__":
    sys.exit(main())
