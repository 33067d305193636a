"""The Wine prefix the program runs in under Xvfb, made on first use: the
environment that points Wine at it and at the display."""
import os
import subprocess
from pathlib import Path

SHELL_FOLDER = Path(__file__).resolve().parents[2] / "scripts" / "wine-shell-folder"


def wine_prefix_env(prefix, display):
    # Without Wine's menu builder, which writes menus and file types into the user's home folder.
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", DISPLAY=display)
    if not (prefix / "system.reg").exists():
        prefix.mkdir(parents=True, exist_ok=True)
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Unmanaged windows: no 2 s waits for a window manager that Xvfb lacks.
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N",
                        "/f"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env)
    return env


def set_shell_folders(env, folders):
    """Points user shell folders of the prefix ({"Desktop": path, ...}) at our own
    folders, as scripts/run does: a fresh prefix's Desktop is the Linux home folder."""
    args = [str(SHELL_FOLDER)]
    for name, path in folders.items():
        args += [name, str(path)]
    subprocess.run(args, env=env, check=True)
