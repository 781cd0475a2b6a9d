"""Android's rules as the host reads a phone: plain functions that touch
neither adb nor files."""
