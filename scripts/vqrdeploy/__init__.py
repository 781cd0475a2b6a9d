"""The host side of velquor: scripts/deploy, which runs the tool on phones
over adb. cli.py parses the options and dispatches to the command modules of
commands/ (one each: run, plan, restore, status, games, try-angle, collect,
restart-ui); they share adbio.py (the one module that runs adb), text.py (phone text as
data: quoting, escaping for the terminal; the error type),
phone.py (a phone's state, read in one call), rules.py (Android's rules, no
adb), backup.py, predict.py (a run replayed on a copy of the phone),
toolrun.py (a run on the phone), trial.py, table.py and simphone.py (--sim)."""
