module placeholder.invalid/core-library

go 1.19
