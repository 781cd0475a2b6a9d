"""The run (no mode option): the build for the phone pushed, what the run
may change backed up, the tool started once with --execute, its console and
report shown."""

from vqrdeploy import toolrun
from vqrdeploy.command import Command


class Run(Command):
    changes_phone = True
    def add_flag(self, group):
        """The run is what no mode option chooses."""

    def execute(self, opts, serial):
        return toolrun.run_tool(serial, opts.gamelist, opts.dirs, opts.backups)
