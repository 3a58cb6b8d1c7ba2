#!/usr/bin/env python3
"""encrypt and decrypt at a pseudo-terminal: the password prompts without echo, the two retry
questions, and Ctrl-C at a prompt, after which the terminal echoes again."""
import os
import pty
import select
import shutil
import signal
import sys
import tempfile
import termios
import time

VORN = os.path.abspath(sys.argv[1])
failures = 0


def check(name, ok, detail=""):
    global failures
    if ok:
        print("ok   " + name)
    else:
        failures += 1
        print("FAIL " + name + (": " + detail if detail else ""))


class Session:
    """One run of the binary with the pseudo-terminal as its controlling terminal and as its
    standard streams."""

    def __init__(self, cwd, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("VORN_")}
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(VORN, [VORN, *args], env)
        self.shown = b""

    def wait_for(self, text, timeout=20.0):
        """Reads until `text` has been shown after what earlier waits consumed."""
        want = text.encode()
        deadline = time.monotonic() + timeout
        while want not in self.shown:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return False
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                return False
            if not chunk:
                return False
            self.shown += chunk
        self.shown = self.shown[self.shown.index(want) + len(want):]
        return True

    def type(self, text):
        os.write(self.fd, text.encode())

    def echoes(self):
        return bool(termios.tcgetattr(self.fd)[3] & termios.ECHO)

    def finish(self):
        """The exit status, and everything shown after the last wait."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                self.shown += chunk
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status), self.shown.decode(errors="replace")
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        return None, self.shown.decode(errors="replace")


work = tempfile.mkdtemp()
try:
    with open(os.path.join(work, "a.txt"), "w") as f:
        f.write("hello\n")

    # Two different entries, y, two different entries again, n.
    s = Session(work, "encrypt", "--files", "a.txt", "--out", "b.vornenc")
    check("the first prompt", s.wait_for("Password: "))
    s.type("first-secret-1\n")
    check("the repeat prompt", s.wait_for("Repeat password: "))
    s.type("other-secret-2\n")
    check("the mismatch question", s.wait_for("Passwords do not match. Try again? [y/N]: "))
    s.type("y\n")
    check("asked again", s.wait_for("Password: "))
    s.type("third-secret-3\n")
    check("repeat again", s.wait_for("Repeat password: "))
    s.type("fourth-secret-4\n")
    check("the question again", s.wait_for("Passwords do not match. Try again? [y/N]: "))
    s.type("n\n")
    status, rest = s.finish()
    check("n ends the command", status == 1 and "passwords do not match" in rest, f"{status} {rest!r}")
    check("no archive after a declined retry", not os.path.exists(os.path.join(work, "b.vornenc")))

    # Matching entries; nothing typed is echoed.
    s = Session(work, "encrypt", "--files", "a.txt", "--out", "b.vornenc")
    check("prompt", s.wait_for("Password: "))
    s.type("correct-horse-9\n")
    check("repeat", s.wait_for("Repeat password: "))
    s.type("correct-horse-9\n")
    status, rest = s.finish()
    check("matching entries encrypt", status == 0, f"{status} {rest!r}")
    check("nothing typed is shown", "correct-horse" not in rest and "secret" not in rest, repr(rest))

    # A wrong password at decrypt, y, the right one.
    os.remove(os.path.join(work, "a.txt"))
    s = Session(work, "decrypt", "--from", "b.vornenc")
    check("decrypt prompt", s.wait_for("Password: "))
    s.type("wrong-password-1\n")
    check("the wrong-password question",
          s.wait_for("Wrong password (or damaged file). Try again? [y/N]: "))
    s.type("y\n")
    check("asked again after y", s.wait_for("Password: "))
    s.type("correct-horse-9\n")
    status, rest = s.finish()
    check("the right password decrypts", status == 0, f"{status} {rest!r}")
    with open(os.path.join(work, "a.txt")) as f:
        check("the content is back", f.read() == "hello\n")

    # Ctrl-C at the prompt.
    s = Session(work, "encrypt", "--files", "a.txt", "--out", "c.vornenc")
    check("prompt before Ctrl-C", s.wait_for("Password: "))
    check("echo is off while the prompt waits", not s.echoes())
    s.type("\x03")
    status, rest = s.finish()
    check("Ctrl-C ends with context canceled", status == 1 and "context canceled" in rest,
          f"{status} {rest!r}")
    check("the terminal echoes again", s.echoes())
finally:
    shutil.rmtree(work)

if failures:
    print(f"{failures} failed")
    sys.exit(1)
