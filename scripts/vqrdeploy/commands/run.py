"""run: the build for the phone pushed, what the run
may change backed up, the tool started once with --execute, its console and
report shown."""

from vqrdeploy.running import toolrun
from vqrdeploy.command import Command


class Run(Command):
    name = "run"
    help = ("push the tool, back up what it may change, and run it: sets each game's driver "
            "and the render engine (force-stops the GLES games)")
    gamelist_help = "a game list file pushed to /data/local/tmp/gamelist.txt for the run"
    changes_phone = True
    pushes_tool = True

    def execute(self, session, opts, serial):
        return toolrun.run_tool(serial, opts.gamelist, opts.dirs, opts.backups)
