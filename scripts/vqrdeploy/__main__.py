"""python3 -m vqrdeploy: what scripts/deploy starts."""

from vqrdeploy import entry
from vqrdeploy.cli import main

entry.run(main)
