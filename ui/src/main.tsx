// Page start: connect to the shell, read the window's label once, load that window's view, and draw.
import { createRoot } from 'react-dom/client';
import './styles.css';
import { loadView, Root } from './Root';
import { connect, windowLabel } from './shell';

connect();
const label = windowLabel();
void loadView(label).then((view) => createRoot(document.getElementById('root')!).render(<Root view={view} />));
