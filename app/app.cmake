# The executable: added with the door host.
