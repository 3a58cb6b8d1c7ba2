module vorn.dev/vorncli

go 1.19

require placeholder.invalid/core-library v0.0.0
