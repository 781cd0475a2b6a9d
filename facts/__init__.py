"""Android's own facts, as the host side and the simulated phones both need
them: which API level each release is, and which the tool serves
(releases), who gives an app ANGLE and which driver settings are read
(angle), the render engine values each compositor takes (renderengine),
the tool's paths on the phone (paths). This package imports nothing of the
project's."""
