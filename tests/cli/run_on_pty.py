#!/usr/bin/env python3
"""Runs a command for the end-to-end tests with its standard error on a
pseudo-terminal (or in a file), and writes everything it printed there to
the capture file; prints the command's exit status (128 + N for signal N).

  run_on_pty.py CAPTURE [--file] [--lock PATH] -- COMMAND...

--file   standard error goes to CAPTURE directly instead of a terminal
--lock   holds an exclusive flock on PATH until the command waits for it
         (another edit holding the archive), then lets it go
"""
import fcntl
import os
import pty
import select
import subprocess
import sys
import time

LIMIT = 60  # seconds; a command that takes longer is killed


def waiting_for_lock(pid):
    # /proc/locks marks a process blocked on a lock with "->":
    # "1: -> FLOCK  ADVISORY  WRITE <pid> <device:inode> 0 EOF".
    with open("/proc/locks") as locks:
        for line in locks:
            fields = line.split()
            if "->" in fields and fields[fields.index("->") + 4] == str(pid):
                return True
    return False


def main():
    args = sys.argv[1:]
    capture = args.pop(0)
    to_file = lock_path = None
    while args[0] != "--":
        option = args.pop(0)
        if option == "--file":
            to_file = True
        elif option == "--lock":
            lock_path = args.pop(0)
    command = args[1:]

    lock = None
    if lock_path:
        lock = open(lock_path, "rb")
        fcntl.flock(lock, fcntl.LOCK_EX)

    master = None
    if to_file:
        err = open(capture, "wb")
    else:
        master, err = pty.openpty()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    if to_file:
        err.close()
    else:
        os.close(err)

    output = b""
    deadline = time.monotonic() + LIMIT
    while True:
        if lock and waiting_for_lock(child.pid):
            lock.close()
            lock = None
        if master is not None:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if not data:
                    master = None
                output += data
                continue
        if child.poll() is not None and (master is None or time.monotonic() > deadline):
            break
        if master is None:
            time.sleep(0.05)
        if time.monotonic() > deadline:
            child.kill()
    status = child.wait()
    if not to_file:
        with open(capture, "wb") as f:
            f.write(output)
    print(128 - status if status < 0 else status)


main()
