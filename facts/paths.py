"""Where the tool reads its game list and leaves its report on a phone."""

GAME_LIST = "/data/local/tmp/gamelist.txt"
REPORT_LOG = "/sdcard/tapu_vqr.log"
