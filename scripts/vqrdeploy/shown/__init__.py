"""What deploy shows: tables, the summary of a run, the English lines beside
the tool's, and the commands a message tells the user to type next."""
