// Empty: the link check links a whole library archive into a shared object.
