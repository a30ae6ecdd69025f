"""The checks of a deliverable and the facts the inspection tool shows, on the readers'
records; they depend on the readers and the platform policy, never on the packer."""
