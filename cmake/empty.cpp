// Translation unit of a package that has no sources of its own yet.
