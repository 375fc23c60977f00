"""Safe extraction of zip archives into a folder (used by the import pipeline)."""
