#!/usr/bin/env python3
"""The Windows program under Wine, started in a folder it may not write:
it must not get as far as the test, say why on stderr ("modeltest:
zachet: ..."), leave no `zachet` behind and end with status 1.

Wine runs as root here, and root ignores permission bits, so the folder is
made read-only as a file system: a read-only bind mount in a mount
namespace of the program's own (unshare -m). Wine's server opens the files
for the program, so it must start inside that namespace too: the prefix's
server is stopped first.
"""

import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import WinePrefix  # noqa: E402
from desktop_harness import Failure, XServer, fresh_dir, main_guard, need_tools, program_arguments  # noqa: E402

SKIP = 77


def main():
    exe, _, work = program_arguments()

    def body():
        need_tools("unshare", "mount")
        server = XServer(work)
        wine = None
        try:
            wine = WinePrefix(server, work)
            folder = fresh_dir(os.path.join(work, "read-only"))
            q = subprocess.list2cmdline
            script = (f"mount --bind {q([folder])} {q([folder])} && mount -o remount,ro,bind {q([folder])}"
                      f" {q([folder])} && cd {q([folder])} && touch probe 2>/dev/null && exit 90;"
                      f" exec {q(WinePrefix.command(exe))}")
            env = dict(server.env, **wine.extra_env())
            r = subprocess.run(["unshare", "-m", "sh", "-c", script], env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, errors="replace", timeout=120)
            if r.returncode == 90:
                raise Failure("the bind mount did not make the folder read-only")
            if r.returncode != 0 and "mount" in r.stderr and "modeltest" not in r.stderr:
                if os.environ.get("CI") == "true":
                    raise Failure(f"this system refuses a read-only bind mount: {r.stderr.strip()}")
                print(f"a read-only bind mount needs unshare -m, which this system refuses: {r.stderr.strip()}")
                sys.exit(SKIP)
            lines = [line for line in r.stderr.splitlines() if line.startswith("modeltest:")]
            print("stderr:", " | ".join(lines))
            if r.returncode != 1:
                raise Failure(f"exit status {r.returncode}, expected 1; stderr:\n{r.stderr}")
            if "modeltest: zachet: Permission denied" not in lines:
                raise Failure(f"stderr does not say why: {lines}")
            if os.listdir(folder):
                raise Failure(f"the read-only folder holds {os.listdir(folder)}")
        finally:
            if wine:
                wine.close()
            server.close()

    return main_guard(body)


if __name__ == "__main__":
    sys.exit(main())
