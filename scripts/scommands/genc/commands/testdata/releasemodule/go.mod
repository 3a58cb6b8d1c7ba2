module example.test/release

go 1.19

require (
	placeholder.invalid/core-library v0.0.0
	vorn.dev/vorncli v0.0.0
)

replace (
	placeholder.invalid/core-library => ./core
	vorn.dev/vorncli => ./tool
)
