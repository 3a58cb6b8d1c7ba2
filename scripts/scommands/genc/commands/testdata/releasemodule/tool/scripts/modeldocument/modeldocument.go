// Stand-ins for the records a compiled release literal names, enough for view_release_test.cpp
// to compile and check one in Go.
package modeldocument

type TypeDescription struct {
}
