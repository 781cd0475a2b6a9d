"""Several phones at once: each served by a deploy of its own, the record each
leaves, and the summary of them all."""
