module example.com/angular

go 1.19
