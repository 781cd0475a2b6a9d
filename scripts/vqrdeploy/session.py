"""What a deploy command is handed besides its options: the client of the
adb server in use (adbio.Adb), through which every adb call goes, the --sim
phones where they are what it serves, and the record the summary of several
phones reads (phonerecord.Record), and the streams what the command says
goes to. cli.main makes one for each call, so that main runs twice in one
process as it runs in two."""

from vqrdeploy.manyphones import phonerecord


class Session:
    def __init__(self, adb, out, err, sim=None, record_path=None, host=None):
        self.adb = adb  # adbio.Adb
        # What the command says: its results, and its warnings and errors.
        self.out, self.err = out, err
        self.sim = sim  # the --sim profile(s) or file in use, or None
        self.outcome = phonerecord.Record(record_path)
        # The host build (binary, simulated device) where the command needs it.
        self.host = host
        # What a command read of each phone when it asked once for all of
        # them (Command.confirm), and the phones the user agreed to change.
        self.found, self.agreed = {}, set()

    def record(self, **fields):
        """Tells the summary of several phones these fields of this phone."""
        self.outcome.add(**fields)

    def phone(self, serial):
        """The phone of that serial, reached through this session."""
        return Serial(serial, self)


class Serial(str):
    """A phone's serial as adb names it, with the session that reaches it:
    what a command does on the phone goes through that session's adb, and
    wherever text is wanted it is the serial itself."""

    def __new__(cls, serial, session):
        self = str.__new__(cls, serial)
        self.session = session
        return self
