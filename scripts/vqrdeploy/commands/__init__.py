"""The deploy commands, one module each; COMMANDS is the table the
dispatcher (cli.py) builds its options from and finds a command in."""

from vqrdeploy.commands.collect import Collect
from vqrdeploy.commands.games import Games
from vqrdeploy.commands.plan import Plan
from vqrdeploy.commands.restart_ui import RestartUi
from vqrdeploy.commands.restore import Restore
from vqrdeploy.commands.run import Run
from vqrdeploy.commands.status import Status
from vqrdeploy.commands.try_angle import TryAngle

# In the order --help lists them; the run, chosen by no option, comes first.
COMMANDS = (Run(), Plan(), Restore(), Status(), Games(), TryAngle(), Collect(), RestartUi())
