// The Windows side of platform/ (filled in piece by piece).
