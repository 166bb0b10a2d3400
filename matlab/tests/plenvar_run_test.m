function plenvar_run_test(name)
% Runs the test function NAME and ends Octave with its outcome: status 0 when
% it passed, 1 with the failure and where it happened when it did not.
    try
        feval(name);
        printf('%s: passed\n', name);
        status = 0;
    catch err
        printf('%s: FAILED\n%s: %s\n', name, err.identifier, err.message);
        for i = 1:numel(err.stack)
            printf('  at %s, line %d\n', err.stack(i).name, err.stack(i).line);
        end
        status = 1;
    end
    fflush(stdout);
    exit(status);
end
