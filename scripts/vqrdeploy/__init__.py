"""The host side of velquor: scripts/deploy, which runs the tool on phones
over adb. cli.py parses the options, makes the session (session.py) and
dispatches to the command modules of commands/ (one each: run, plan,
restore, status, games, try-angle, collect, restart-ui). They use the
groups below them: simulated/ (--sim, scripts/simphone, scripts/demo),
fieldkit/ (the collected file), manyphones/ (several phones at once),
running/ (a run: backup, the tool pushed and started, the trial, the replay
that predicts it), phone/ (adb, the phone's state, its lock), shown/ (what
is printed), android/ (Android's rules, no adb) and text.py. docs/layout.md
is the map."""
