"""A phone over adb: the one client of adb, the phone's state read in one call,
its game list, and the lock that lets one command at a time change it."""
