// Page start: connect to the shell, read the window's label once, and draw.
import { createRoot } from 'react-dom/client';
import './styles.css';
import { Root } from './Root';
import { connect, windowLabel } from './shell';

connect();
const label = windowLabel();
createRoot(document.getElementById('root')!).render(<Root label={label} />);
