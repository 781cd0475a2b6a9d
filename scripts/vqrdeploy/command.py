"""The shape every deploy command has, as the dispatcher (cli.py) uses it:
the word that chooses it, the options only it takes, its own checks of
the options, and its run."""


class Command:
    # The word that chooses the command (scripts/deploy NAME), and its help line.
    name = None
    help = None
    takes_gamelist = True
    gamelist_help = ("a game list file used instead of the phone's "
                     "(/data/local/tmp/gamelist.txt)")
    # Whether it pushes the tool and backs up what it may change (-d, -b).
    pushes_tool = False
    # False: run once, not for each phone (the restore names its own).
    per_phone = True
    # Whether it runs the host build of the tool (cli gives it as session.host).
    needs_host_build = False
    # Whether several phones are served at once (each with a deploy of its
    # own, its output printed whole), or one after another, output as it comes.
    parallel = True
    # Whether each phone's output opens with a "=== SERIAL" line.
    banner = True
    # Whether it writes to the phone: cli holds the phone's lock (lock.py)
    # around its execute, from before the backup to its end.
    changes_phone = False

    def add_options(self, ap):
        """Adds the options only this command takes to its parser."""

    def check(self, ap, opts):
        """Refuses, with ap.error, options this command cannot take together."""

    def at_once(self, opts):
        """Whether these options let several phones be served at once."""
        return self.parallel

    def confirm(self, session, opts, serials):
        """Asks the user, once before the command runs for any of the phones,
        what it must ask (opts.argv: the words each phone's own deploy gets
        when several are served at once); False: stop, nothing changed."""
        return True

    def execute(self, session, opts, serial):
        """Does the command for one phone (serial, a session.Serial; None when
        not per_phone), its adb calls through the session;
        returns its exit status, or raises text.Failed."""
        raise NotImplementedError
