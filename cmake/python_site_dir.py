"""Prints where a package installed under the prefix PREFIX goes, relative to
PREFIX, as the interpreter running this script installs its own packages:

    python3 python_site_dir.py PREFIX

The folder is the interpreter's platlib (where packages with compiled
modules go) relative to the root of its scheme. The prefix of the
interpreter itself takes the scheme of its own system packages where the
system has one (Debian's deb_system: lib/python3/dist-packages); every other
prefix takes the interpreter's default scheme (lib/python3.X/site-packages,
or lib/python3.X/dist-packages for Debian's /usr/local).
"""

import os
import sys
import sysconfig


def scheme_for(prefix):
    if os.path.realpath(prefix) == os.path.realpath(sys.prefix):
        if "deb_system" in sysconfig.get_scheme_names():
            return "deb_system"
    if hasattr(sysconfig, "get_default_scheme"):
        return sysconfig.get_default_scheme()
    return sysconfig._get_default_scheme()  # before Python 3.10


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: python_site_dir.py PREFIX")
    paths = sysconfig.get_paths(scheme_for(sys.argv[1]))
    print(os.path.relpath(paths["platlib"], paths["data"]))


if __name__ == "__main__":
    main()
