#!/usr/bin/env python3
"""Stand-in for the recorder's assertion dialog inside the test namespace.

Appends "<file> <line>" to the file named by QUORL_ASSERT_RECORD (when set) and
exits with QUORL_ASSERT_EXIT (default 0), so tests can see that a level-2 log
ran it and how a failing dialog is reported.
"""
import os
import sys

record = os.environ.get("QUORL_ASSERT_RECORD")
if record:
    with open(record, "a") as f:
        f.write(" ".join(sys.argv[1:]) + "\n")
sys.exit(int(os.environ.get("QUORL_ASSERT_EXIT", "0")))
