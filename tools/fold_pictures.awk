# Passes a run's output through line by line, each of the classifier's
# region pictures (rows of "1" and blanks) folded into one line that says
# where the whole picture is: in the file named by `full`.
function fold() {
    if (rows > 0) {
        printf "  [region picture, %d x %d characters: lines %d-%d of %s]\n", width, rows, first, first + rows - 1, full
        rows = 0
    }
}
/^[1 ]+$/ {
    if (rows == 0) {
        first = NR
        width = length($0)
    }
    rows++
    next
}
{
    fold()
    print
    fflush()
}
END { fold() }
