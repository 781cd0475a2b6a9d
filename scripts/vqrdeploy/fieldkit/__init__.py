"""The field kit: the collected file's format, which command each part comes
from, the names --redact replaces, and the file laid out as a simulated
phone."""
