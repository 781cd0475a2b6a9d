"""How the host side's programs (scripts/deploy, scripts/demo) start: main's
status is the exit status, and a reader that goes away (`| head`) ends the
program quietly, as it ends the shell's own tools."""

import os
import sys

# The status a shell gives a program that SIGPIPE ended.
PIPE_CLOSED = 128 + 13


def run(main):
    try:
        status = main(sys.argv[1:])
        sys.stdout.flush()
    except BrokenPipeError:
        # Nothing more can reach the reader; the flush at exit must not try.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        status = PIPE_CLOSED
    sys.exit(status)
