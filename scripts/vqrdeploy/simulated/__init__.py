"""The simulated phones from the host side: --sim's phones started and
attached, scripts/simphone, and scripts/demo."""
