"""The analysis sidecar's package, started by the core per operation."""
