"""Local OCR helper of the page transcription engine."""
