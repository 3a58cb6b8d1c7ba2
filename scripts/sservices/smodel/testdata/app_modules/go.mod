module example.com/appmodules

go 1.19
