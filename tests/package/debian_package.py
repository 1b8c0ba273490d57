#!/usr/bin/env python3
"""The Debian package as a user gets it: built with cpack from the build folder, checked
by lintian, appstreamcli and desktop-file-validate, installed with dpkg into a temporary
root, its program run from there (--version and a console backup), then removed.

Exits 77 (a skip) with the reason when a tool the check needs is missing."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{' '.join(argv)} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def check(condition, message):
    if not condition:
        sys.exit(message)


def with_window(build):
    return os.path.exists(os.path.join(build, "src/main/libvexaui.so"))  # built with the Qt front end


def build_package(build, work):
    run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB", "-B", work])
    packages = [name for name in os.listdir(work) if name.endswith(".deb")]
    check(len(packages) == 1, f"cpack made {packages}")
    return os.path.join(work, packages[0])


def check_package(deb, version, work, build):
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    check(os.path.basename(deb) == f"vexaback_{version}_{arch}.deb", f"package named {os.path.basename(deb)}")
    control = run(["dpkg-deb", "--field", deb, "Package", "Version", "Depends"]).stdout
    check("Version: " + version in control, control)
    for library in ("libc6", "libstdc++6"):  # found by dpkg-shlibdeps, not written by hand
        check(library in control, f"Depends lacks {library}:\n{control}")
    lintian = subprocess.run(["lintian", "--fail-on", "error", deb], capture_output=True, text=True)
    check(lintian.returncode == 0, f"lintian found errors:\n{lintian.stdout}{lintian.stderr}")
    tree = os.path.join(work, "contents")
    run(["dpkg-deb", "-x", deb, tree])
    run(["appstreamcli", "validate", "--no-net", os.path.join(tree, "usr/share/metainfo/org.vexaback.VexaBack.metainfo.xml")])
    run(["desktop-file-validate", os.path.join(tree, "usr/share/applications/vexaback.desktop")])
    for path in ("usr/share/man/man1/vexaback.1.gz", "usr/share/doc/vexaback/user-guide.md",
                 "usr/share/doc/vexaback/copyright", "usr/share/bash-completion/completions/vexaback",
                 "usr/share/icons/hicolor/scalable/apps/vexaback.svg"):
        check(os.path.isfile(os.path.join(tree, path)), f"the package lacks /{path}")
    helpers = ["libvexaagent.so"]
    if with_window(build):
        helpers += ["vexaback-notify", "libvexaui.so"]
    for helper in helpers:
        found = [folder for folder, _, names in os.walk(os.path.join(tree, "usr/lib")) if helper in names]
        check(found and found[0].endswith("/vexaback"), f"the package lacks {helper} in the program's library folder")


def dpkg(root, tools, *arguments):
    # Maintainer scripts run outside the root (it has no shell); the root's ldconfig
    # is a stand-in, so that the machine's library cache is left alone.
    environment = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
    return run(["dpkg", "--root=" + root, "--force-not-root", "--force-script-chrootless", "--force-depends",
                "--log=/dev/null", *arguments], env=environment)


def make_root(work):
    root = os.path.join(work, "root")
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
        os.makedirs(os.path.join(root, folder))
    open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    for name in ("ldconfig", "start-stop-daemon"):
        with open(os.path.join(tools, name), "w") as stub:
            stub.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(tools, name), 0o755)
    return root, tools


def console_backup(program, work):
    home = os.path.join(work, "home")
    config = os.path.join(home, ".config", "vexaback")
    source, destination = os.path.join(work, "source"), os.path.join(work, "destination")
    for folder in (config, os.path.join(source, "sub"), destination):
        os.makedirs(folder)
    with open(os.path.join(source, "sub", "a.txt"), "w") as file:
        file.write("hello\n")
    with open(os.path.join(config, "vexaback.INI"), "w", newline="") as ini:
        ini.write(f"[Backup]\r\nAutoStartDelay=0\r\nList0=Backup: S: --> T:,\r\n"
                  f"[Drives]\r\nS={source}\r\nT={destination}\r\n")
    environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), DISPLAY="",
                       WAYLAND_DISPLAY="")
    result = subprocess.run([program, "--console", "/SAGERUN:0"], capture_output=True, text=True, env=environment,
                            stdin=subprocess.DEVNULL, timeout=120)
    check(result.returncode == 0, f"the installed program's backup ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    with zipfile.ZipFile(os.path.join(destination, "BAK_S", "sub", "$backup.zip")) as archive:
        check(archive.read("a.txt") == b"hello\n", "the backup holds the wrong data")
    check(os.path.isfile(os.path.join(config, "vexaback.LOG")), "the installed program logged nowhere")


def window_found(program):
    # A display named but not there: the installed window library loads, then finds no display.
    environment = dict(os.environ, DISPLAY=":99", WAYLAND_DISPLAY="", XDG_RUNTIME_DIR="")
    result = subprocess.run([program, "--browse"], capture_output=True, text=True, env=environment,
                            stdin=subprocess.DEVNULL, timeout=120)
    check(result.returncode == 2 and result.stderr.startswith("vexaback: --browse needs a display: the display cannot"),
          f"the installed program's window did not load:\n{result.stdout}{result.stderr}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    missing = [tool for tool in ("cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "lintian", "appstreamcli",
                                 "desktop-file-validate") if shutil.which(tool) is None]
    if missing:
        print("skipped: the machine lacks " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="vexa-package-") as work:
        deb = build_package(args.build, work)
        check_package(deb, args.version, work, args.build)
        root, tools = make_root(work)
        dpkg(root, tools, "--install", deb)
        program = os.path.join(root, "usr/bin/vexaback")
        version = run([program, "--version"], stdin=subprocess.DEVNULL).stdout
        check(version.startswith(f"vexaback (VexaBack) {args.version}\n"), version)
        console_backup(program, work)
        if with_window(args.build):
            window_found(program)
        dpkg(root, tools, "--purge", "vexaback")
        left = [os.path.join(folder, name) for folder, _, names in os.walk(os.path.join(root, "usr")) for name in names]
        check(not left and not os.path.exists(os.path.join(root, "usr/bin")), f"left after removal: {left}")
    print("the package builds, passes lintian, installs, runs and goes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
