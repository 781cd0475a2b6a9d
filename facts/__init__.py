"""Android's own facts, as the host side and the simulated phones both need
them: which API level each release is, and which the tool serves. This
package imports nothing of the project's."""
