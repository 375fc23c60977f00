"""Page transcription engine: turns source files into page blocks."""
