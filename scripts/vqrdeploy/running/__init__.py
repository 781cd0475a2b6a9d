"""A run on a phone and what leads to it: the backup, the build pushed and
started, the ANGLE trial, the replay that predicts a run, the writes a phone
refuses, the game list's checks."""
