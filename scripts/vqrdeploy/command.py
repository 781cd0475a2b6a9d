"""The shape every deploy command has, as the dispatcher (cli.py) uses it:
the option that chooses it, the options only it takes, its own checks of
the options, and its run."""


class Command:
    # The option that chooses the command (None: the run, which none does),
    # and its help line.
    flag = None
    help = None
    # (dest, option) of the options only this command takes.
    options = ()
    takes_gamelist = True
    # False: run once, not for each phone (the restore names its own).
    per_phone = True
    # Whether it runs the host build of the tool (cli gives it as opts.host).
    needs_host_build = False
    # Whether several phones are served at once (each with a deploy of its
    # own, its output printed whole), or one after another, output as it comes.
    parallel = True
    # Whether each phone's output opens with a "=== SERIAL" line.
    banner = True
    # Whether it writes to the phone: cli holds the phone's lock (lock.py)
    # around its execute, from before the backup to its end.
    changes_phone = False

    def add_flag(self, group):
        group.add_argument(self.flag, action="store_true", help=self.help)

    def add_options(self, ap):
        """Adds the options of self.options to the parser."""

    def check(self, ap, opts):
        """Refuses, with ap.error, options this command cannot take together."""

    def at_once(self, opts):
        """Whether these options let several phones be served at once."""
        return self.parallel

    def confirm(self, opts, serials):
        """Asks the user, once before the command runs for any of the phones,
        what it must ask (opts.argv: the words each phone's own deploy gets
        when several are served at once); False: stop, nothing changed."""
        return True

    def execute(self, opts, serial):
        """Does the command for one phone (serial None when not per_phone);
        returns its exit status, or raises adbio.Failed."""
        raise NotImplementedError
