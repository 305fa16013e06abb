module vorna.dev/vornapack

go 1.19
